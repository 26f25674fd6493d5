/* A tiny shared library that the loader shims open in the tests. */
int sii_test_answer(void) { return 42; }
