#include <cstdio>

int main() {
    std::fputs("tandemora-desktop: the window shell is not built yet\n", stderr);
    return 1;
}
