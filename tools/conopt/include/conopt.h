/* The console utilities' option scanner.
 *
 * Every argument from argv[1] on is looked at; one that does not begin
 * with '-' followed by a letter (or '?', where the scanner takes it) is
 * passed over, so operands may stand anywhere and programs take them from
 * the end of the command line.  Each option argument yields one option:
 * its first letter only ("-bv" yields 'b').  A letter missing from the
 * option string, or "-?" where '?' is not listed, yields '?'.  A letter
 * followed by ':' in the option string takes its value from the rest of
 * the argument or, when that is empty, from the next argument, which is
 * then used up (at the end of the line: no value, a null pointer).
 *
 * Single-threaded: the state is the caller's; no locks, no waits. */
#ifndef CONOPT_H
#define CONOPT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct conopt_state {
    int index;           /* next argument to look at; argc at the end */
    const char *value;   /* the value of the last option, or null */
    int takes_question;  /* 1: "-?" is an option argument (yields '?') */
} conopt_state;

/* Starts a scan at argv[1].  takes_question 0 makes "-?" an operand, as
 * the firmware loader's form has it. */
void conopt_init(conopt_state *st, int takes_question);

/* The next option letter, '?' for one not in optstring, or -1 when the
 * arguments are used up (then st->index == argc).  argv[0..argc-1] must
 * be valid texts; optstring is not null. */
int conopt_next(conopt_state *st, int argc, char *const *argv, const char *optstring);

#ifdef __cplusplus
}
#endif

#endif
