// The engine is written in the vocabulary of the layer below it (the registry hive, text helpers,
// descriptors): one place brings those names into the engine's namespace, so that a registry
// root reads as RegRoot here as it does in platform.
#pragma once

namespace launchweave::platform {}

namespace launchweave::msi {
using namespace launchweave::platform;  // NOLINT(google-build-using-namespace)
}  // namespace launchweave::msi
