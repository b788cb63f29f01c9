// The source of the targets that make the shared precompiled headers (cmake/tandemora.cmake).
