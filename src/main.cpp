#include <cstdio>
int main() { std::puts("velmark"); }
