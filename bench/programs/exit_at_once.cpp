// Returns from main at once: the cost of starting a program and ending it.
int main() { return 0; }
