/* The whole host layer. */
#ifndef WINHOST_WINHOST_H
#define WINHOST_WINHOST_H
#include "wintypes.h"
#include "paths.h"
#include "files.h"
#include "registry.h"
#include "profile.h"
#include "loader.h"
#include "osversion.h"
#include "synch.h"
#include "filemap.h"
#include "wintime.h"
#include "threads.h"
#include "process.h"
#include "service.h"
#include "console.h"
#include "errtext.h"
#include "logs.h"
#include "dialogs.h"
#include "memprobe.h"
#include "device.h"
#endif
