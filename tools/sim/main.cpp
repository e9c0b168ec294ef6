// velorin-sim. (placeholder until the virtual reader lands)
int main() { return 0; }
