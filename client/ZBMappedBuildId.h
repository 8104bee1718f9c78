#pragma once

#include <cstddef>
#include <cstdint>

// Reads a loaded module's GNU build ID from its ELF notes as they are mapped in memory, not from its file: a file
// replaced on disk since it was loaded would name another build. Touches only the mappings it is given, which the
// caller has seen readable in /proc/self/maps, so it may run inside a signal handler.
class ZBMappedBuildId
{
public:
    // One mapping of the module's file: where it lies and which part of the file it holds.
    struct Mapping
    {
        uintptr_t start = 0;
        size_t size = 0;
        uint64_t fileOffset = 0;
    };

    static constexpr size_t kMaximumBytes = 64;

    // The build ID's length in bytes, copied into buildId; 0 when the module has none or its headers are not in
    // the mappings given. The ELF header must be in the mapping of file offset 0.
    static size_t read(const Mapping *mappings, int count, unsigned char *buildId, size_t capacity);
};
