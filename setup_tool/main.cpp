/*
 * Runs the set-up as a program, preparing the process before its first report.
 */
#include "fifo_setup/process_services.h"
#include "run_setup.h"

int main(int argc, char **argv)
{
    PrepareProcess();
    return RunSetup(argc, argv);
}
