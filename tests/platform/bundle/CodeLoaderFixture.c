/* A tiny shared object for the code loader's tests. */
__attribute__((visibility("default"))) int veltraneFixtureAnswer(void) { return 42; }
