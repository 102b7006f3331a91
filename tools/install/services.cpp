// The service keys of the installation's daemons.
#include <string>

#include "layout.h"
#include "winhost/service.h"

namespace kdinstall {

std::string write_services() {
    const std::string image = std::string(kBaseDir) + "\\bin\\" + kKernelHostService;
    LONG r = kdh_service_install(kKernelHostService, "Kernel host", image.c_str(), SERVICE_DEMAND_START);
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_EXISTS)
        return "cannot write the service key " + std::string(kKernelHostService) + " (error " + std::to_string(r) + ")";
    return "";
}

}  // namespace kdinstall
