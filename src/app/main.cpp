// Entry point of the vornetta executable (placeholder until start-up lands).
int main() { return 0; }
