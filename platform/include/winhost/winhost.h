/* The whole host layer. */
#ifndef WINHOST_WINHOST_H
#define WINHOST_WINHOST_H
#include "wintypes.h"
#include "paths.h"
#include "registry.h"
#include "profile.h"
#include "loader.h"
#include "osversion.h"
#endif
