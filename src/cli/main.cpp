// Process entry: parse the command line, run one command, choose the exit status.
int main(int argc, char** argv) { return 0; }
