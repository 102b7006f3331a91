// fwservice: the link's service process.  "-install" and "-remove" write
// and delete its service FWSERVICE, "-console" runs it as a console
// program, and any other command line (the host starts the service with
// {ImagePath, "fwservice"}) makes it the service's daemon.
#include "service_program.h"

int main(int argc, char **argv) { return linksvc::fwservice_main(argc, argv); }
