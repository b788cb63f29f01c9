#include "shell/run.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    shell::run(std::vector<std::string>(argv, argv + argc));
}
