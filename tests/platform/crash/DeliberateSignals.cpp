// Linked into the test programs whose children crash on purpose and are checked for how they die: the
// address sanitizer's own handlers for those signals stay out of the way (it would catch a re-raised
// signal and exit instead). Read only by the sanitizer's run-time; without it this is never called.
extern "C" const char *__asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
