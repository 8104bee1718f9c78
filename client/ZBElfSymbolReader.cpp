/*
 * Names addresses inside one module by reading the symbol table (.symtab) of its file. resolve
 * opens the file and accepts it only if its ELF class and section header size match this process.
 * It then finds the symbol table and its linked string table, and streams the symbols through a
 * static batch buffer. For each query, consider keeps the function with the highest start that
 * contains the address. Names are read last, straight from the string table into each query's
 * buffer. The static buffers are shared by every call, so calls must not overlap.
 */
#include "ZBElfSymbolReader.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

// Symbols are read in batches of this many: 12 KiB on 64-bit systems.
constexpr size_t kSymbolBatch = 512;
constexpr size_t kSectionBatch = 64;

// File-scope buffers rather than locals keep these reads off the caller's stack.
ElfW(Sym) gSymbols[kSymbolBatch];
ElfW(Shdr) gSections[kSectionBatch];

// The best candidate for each query while the symbols are read.
struct Candidate
{
    ElfW(Addr) start;
    ElfW(Word) nameOffset;
};

// Loops because pread may return fewer bytes than asked; end of file (0) or an error gives false,
// so a truncated file fails instead of spinning.
bool readAt(int descriptor, void *buffer, size_t size, off_t offset)
{
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t count = pread(descriptor, bytes, size, offset);
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<size_t>(count);
        offset += count;
    }
    return true;
}

bool readHeader(int descriptor, ElfW(Ehdr) & header)
{
    // The section headers are later read as raw ElfW(Shdr) arrays, so a file of the other class or
    // with another entry size is refused here.
    return readAt(descriptor, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0
        && header.e_ident[EI_CLASS] == (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32)
        && header.e_shentsize == sizeof(ElfW(Shdr));
}

// The symbol table's section header and that of its string table.
bool findSymbolTable(int descriptor, const ElfW(Ehdr) & header, ElfW(Shdr) & symbols, ElfW(Shdr) & names)
{
    // The first SHT_SYMTAB section wins; its sh_link is checked against e_shnum before that
    // section's header is read.
    for (size_t first = 0; first < header.e_shnum; first += kSectionBatch) {
        const size_t count = header.e_shnum - first < kSectionBatch ? header.e_shnum - first : kSectionBatch;
        if (!readAt(descriptor, gSections, count * sizeof(ElfW(Shdr)),
                static_cast<off_t>(header.e_shoff + first * sizeof(ElfW(Shdr)))))
            return false;
        for (size_t i = 0; i < count; ++i) {
            if (gSections[i].sh_type != SHT_SYMTAB || gSections[i].sh_entsize != sizeof(ElfW(Sym)))
                continue;
            symbols = gSections[i];
            return symbols.sh_link < header.e_shnum
                && readAt(descriptor, &names, sizeof names,
                    static_cast<off_t>(header.e_shoff + symbols.sh_link * sizeof(ElfW(Shdr))));
        }
    }
    return false;
}

bool isFunction(const ElfW(Sym) & symbol)
{
    // ELF32_ST_TYPE and ELF64_ST_TYPE are the same mask, so this works for both classes; undefined
    // and zero-valued symbols are skipped.
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    return (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF && symbol.st_value != 0;
}

// A function contains the address when it lies within its size; a function without a size is taken as reaching
// up to the next one, which the closest start below the address finds.
void consider(const ElfW(Sym) & symbol, ZBElfSymbolReader::Query *queries, Candidate *candidates, int count)
{
    for (int i = 0; i < count; ++i) {
        const uintptr_t address = queries[i].linkTimeAddress;
        // Example: a symbol at 0x1000 of size 0x20 takes 0x1010 but not 0x1020; with size 0 it
        // takes any address from 0x1000 up.
        if (address < symbol.st_value || (symbol.st_size != 0 && address >= symbol.st_value + symbol.st_size))
            continue;
        // Strict comparison keeps the first of several symbols with the same start; a start of 0
        // marks "none found".
        if (symbol.st_value > candidates[i].start)
            candidates[i] = { symbol.st_value, symbol.st_name };
    }
}

} // namespace

void ZBElfSymbolReader::resolve(const char *path, Query *queries, int count)
{
    // At most one candidate per frame the unwinder can deliver.
    constexpr int kMaximumQueries = 256;
    static Candidate candidates[kMaximumQueries];
    // Queries past the limit stay unanswered, with found left false.
    if (count > kMaximumQueries)
        count = kMaximumQueries;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ElfW(Ehdr) header {};
    ElfW(Shdr) symbols {};
    ElfW(Shdr) names {};
    if (readHeader(descriptor, header) && findSymbolTable(descriptor, header, symbols, names)) {
        for (int i = 0; i < count; ++i)
            candidates[i] = { 0, 0 };
        const size_t symbolCount = symbols.sh_size / sizeof(ElfW(Sym));
        for (size_t first = 0; first < symbolCount; first += kSymbolBatch) {
            const size_t batch = symbolCount - first < kSymbolBatch ? symbolCount - first : kSymbolBatch;
            if (!readAt(descriptor, gSymbols, batch * sizeof(ElfW(Sym)),
                    static_cast<off_t>(symbols.sh_offset + first * sizeof(ElfW(Sym)))))
                break;
            for (size_t i = 0; i < batch; ++i) {
                if (isFunction(gSymbols[i]))
                    consider(gSymbols[i], queries, candidates, count);
            }
        }
        for (int i = 0; i < count; ++i) {
            Query &query = queries[i];
            // Also skipped: a name offset outside the string table, or a buffer too small for one
            // character plus the NUL.
            if (candidates[i].start == 0 || candidates[i].nameOffset >= names.sh_size || query.nameCapacity < 2)
                continue;
            // Reads up to capacity-1 bytes; the string table's own NUL ends the name early, and a
            // longer name is cut.
            const ssize_t length = pread(descriptor, query.name, query.nameCapacity - 1,
                static_cast<off_t>(names.sh_offset + candidates[i].nameOffset));
            if (length <= 0)
                continue;
            query.name[length] = '\0';
            query.symbolStart = candidates[i].start;
            query.found = query.name[0] != '\0';
        }
    }
    close(descriptor);
}
