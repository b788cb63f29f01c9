#include "shell/run.h"

int main() {
    shell::run();
}
