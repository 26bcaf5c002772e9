// Process entry of the launcher.
#include <cstdio>

int main() {
    std::fputs("launcher: the window driver is not built yet\n", stderr);
    return 1;
}
