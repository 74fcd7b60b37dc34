// Entry of the quillax tool.
int main() { return 0; }
