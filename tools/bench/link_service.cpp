#include "link_service.h"

#include "winhost/service.h"

namespace kdbench {
namespace {

constexpr const char *kLinkService = "fwservice";
constexpr DWORD kLinkServiceWaitMs = 10000;

}  // namespace

std::string start_link_service() {
    LONG r = kdh_service_start(kLinkService, kLinkServiceWaitMs);
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_ALREADY_RUNNING || r == ERROR_SERVICE_DOES_NOT_EXIST) return "";
    return "the link service " + std::string(kLinkService) + " did not start (error " + std::to_string(r) + ")";
}

std::string stop_link_service() {
    LONG r = kdh_service_stop(kLinkService, kLinkServiceWaitMs);
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE || r == ERROR_SERVICE_DOES_NOT_EXIST) return "";
    return "the link service " + std::string(kLinkService) + " did not stop (error " + std::to_string(r) + ")";
}

}  // namespace kdbench
