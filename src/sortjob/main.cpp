// The program's entry: takes no arguments.
int main() { return 0; }
