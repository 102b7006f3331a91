/* The VXI resource manager library libvxrm32.so: configures one VXI system
 * through TOVL and writes its operating database rsrcmgr.out into the data
 * directory.  Bound by ordinal: rsrc_mgr_main 1, rsrc_mgr_register 2.
 *
 * Threads: one run at a time per process; the whole state is the
 * process's and is set up afresh by every rsrc_mgr_main.  The output
 * function is called on the caller's thread and, for the run's interrupt
 * messages, on TOVL's handler thread (never two calls at once). */
#ifndef KDIO_VXRM_H
#define KDIO_VXRM_H

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Receives each message of a run, at most 255 characters and the
 * terminator; the text is the library's, valid during the call only. */
typedef void (*rm_output_fn)(const char *text);

/* Runs the resource manager with the front end's argument vector (argv[0]
 * is the program name the messages use; argv may hold argc texts and a
 * null).  0 when the run succeeded, 1 when it failed or ended fatally. */
int rsrc_mgr_main(int argc, char **argv);

/* Stores the output function for the following runs (0 removes it);
 * returns fn. */
rm_output_fn rsrc_mgr_register(rm_output_fn fn);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif
