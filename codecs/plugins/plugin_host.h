#pragma once
// The format plug-in host: loads plug-in libraries (codecs/plugins/plugin_abi.h), gives
// each format they offer a registry row with its own read, write and test routines, and
// unloads them at shutdown.

#include <filesystem>
#include <string>

#include "codecs/io/stream.h"

namespace px {

// Loads a plug-in library and appends one registry row per format it offers, with
// identifiers from 4096 up. A relative path counts from the executable's folder, never
// from the working directory. Returns the identifier of the last format registered, 0
// when the library cannot be loaded, lacks an entry point, or a library of the same file
// name is registered already. Call during start-up only (the registry is not locked).
int RegisterFormatPlugin(const std::filesystem::path& library);

// Removes every plug-in row and unloads the libraries. Call at shutdown, when no load,
// save or detection runs any more.
void UnloadFormatPlugins();

// Number of plug-in formats registered through RegisterFormatPlugin.
int RegisteredPluginFormats();

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path ExecutableDirectory();

// Program start-up: removes the built-in camera RAW row (20), registers dcrawlib.so from
// `<executableDir>/bin` (build tree) or the private library folder of an installed program
// (`<prefix>/lib/pictoralynx`), and installs the camera recogniser of the last
// detection step. Returns RegisterFormatPlugin's result, which callers may ignore: without
// the library camera RAW files simply have no reader. Safe to call more than once.
int RegisterRawPlugin(const std::filesystem::path& executableDir);

// The camera recogniser: true when the stream (from its position) holds a camera RAW
// container this program knows by its signature. The position is restored.
bool IsCameraRawStream(TPxStream& stream);

}  // namespace px
