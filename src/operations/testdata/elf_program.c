/* A Linux program for the file-version tests: it exists to be stamped. */
int main(void) { return 0; }
