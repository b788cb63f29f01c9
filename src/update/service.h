#pragma once

// The `updater` service: checks its settings when the application is built, and once the main
// window is up starts the update task of this launch in the background. Its page commands
// (commands.h) run the same check, download and installation for pages the permission set
// lets call them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/page_link.h"
#include "app/service.h"
#include "update/elevation.h"
#include "update/install.h"

namespace update {

struct UpdaterOptions {
    // A PEM file of the CA that release servers are checked against instead of the system
    // store. Only the functional-test program sets it.
    std::optional<std::string> test_ca_file;
    // Sees each step of an installation. Only the functional-test program sets it.
    InstallStepObserver install_step;
    // The program that asks for administrator rights (pkexec); the functional-test program
    // names a stand-in.
    std::filesystem::path elevation_program = kPkexec;
};

// The commands stream download events to pages through the channels of `pages` (the bridge).
app::Service updater_service(std::weak_ptr<app::PageLink> pages, UpdaterOptions options = {});

}  // namespace update
