/* A tiny shared object for the code loader's tests, built twice with different answers. */
#ifndef FIXTURE_ANSWER
#define FIXTURE_ANSWER 42
#endif
__attribute__((visibility("default"))) int veltraneFixtureAnswer(void) { return FIXTURE_ANSWER; }
