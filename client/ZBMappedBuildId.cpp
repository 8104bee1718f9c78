/*
 * Finds a module's GNU build ID in its mapped memory. read locates the ELF header at file offset
 * 0, checks its class and program header size, and locates the program header table. For each
 * PT_NOTE segment it then walks the notes with buildIdFromNotes. locate turns a file range into an
 * address only when one mapping holds all of it, so no copy crosses a mapping's end.
 */
#include "ZBMappedBuildId.h"

#include <cstring>
#include <elf.h>
#include <link.h>

namespace {

// Where the given part of the file lies in memory, or null when no mapping holds all of it.
const unsigned char *locate(const ZBMappedBuildId::Mapping *mappings, int count, uint64_t offset, uint64_t size)
{
    for (int i = 0; i < count; ++i) {
        const ZBMappedBuildId::Mapping &mapping = mappings[i];
        if (offset < mapping.fileOffset)
            continue;
        const uint64_t within = offset - mapping.fileOffset;
        // Written as a subtraction so it cannot overflow. Example: fileOffset 0x1000, size 0x2000,
        // offset 0x2800 and size 0x1000 give within 0x1800, and 0x1000 > 0x800 is rejected.
        if (within > mapping.size || size > mapping.size - within)
            continue;
        return reinterpret_cast<const unsigned char *>(mapping.start) + within;
    }
    return nullptr;
}

uint64_t aligned(uint64_t value, uint64_t alignment)
{
    // The alignment must be a power of two: 13 aligned to 4 gives 16.
    return (value + alignment - 1) & ~(alignment - 1);
}

// Walks the notes of one PT_NOTE segment for the one GNU build ID note.
size_t buildIdFromNotes(
    const unsigned char *notes, uint64_t size, uint64_t alignment, unsigned char *buildId, size_t capacity)
{
    static constexpr char kOwner[] = "GNU";
    uint64_t position = 0;
    while (size - position >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + position, sizeof header);
        const uint64_t nameStart = position + sizeof header;
        const uint64_t descriptionStart = aligned(nameStart + header.n_namesz, alignment);
        const uint64_t next = aligned(descriptionStart + header.n_descsz, alignment);
        // A note whose description runs past the segment ends the walk.
        if (descriptionStart + header.n_descsz > size)
            return 0;
        // The owner "GNU" counts its NUL, 4 bytes; a build ID longer than capacity is passed over.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == sizeof kOwner
            && std::memcmp(notes + nameStart, kOwner, sizeof kOwner) == 0 && header.n_descsz > 0
            && header.n_descsz <= capacity) {
            std::memcpy(buildId, notes + descriptionStart, header.n_descsz);
            return header.n_descsz;
        }
        // Stops if the aligned sum wrapped around, instead of looping.
        if (next <= position)
            return 0;
        position = next;
    }
    return 0;
}

} // namespace

size_t ZBMappedBuildId::read(const Mapping *mappings, int count, unsigned char *buildId, size_t capacity)
{
    const unsigned char *headerBytes = locate(mappings, count, 0, sizeof(ElfW(Ehdr)));
    if (!headerBytes)
        return 0;
    ElfW(Ehdr) header;
    std::memcpy(&header, headerBytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32)
        || header.e_phentsize != sizeof(ElfW(Phdr)))
        return 0;
    const unsigned char *programHeaders
        = locate(mappings, count, header.e_phoff, uint64_t { header.e_phnum } * sizeof(ElfW(Phdr)));
    if (!programHeaders)
        return 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, programHeaders + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_NOTE)
            continue;
        const unsigned char *notes = locate(mappings, count, segment.p_offset, segment.p_filesz);
        if (!notes)
            continue;
        // Notes are 4-byte aligned unless their segment asks for 8 (as GNU property notes do).
        const size_t length
            = buildIdFromNotes(notes, segment.p_filesz, segment.p_align == 8 ? 8 : 4, buildId, capacity);
        // The first PT_NOTE segment holding a build ID wins; segments outside the mappings were
        // skipped above.
        if (length > 0)
            return length;
    }
    return 0;
}
