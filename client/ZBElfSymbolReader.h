#pragma once

#include <cstddef>
#include <cstdint>

// Names the functions at addresses of one module from the symbol table in its file (.symtab), which also holds the
// functions the dynamic symbol table leaves out: those a host does not export. Reads with pread() into static
// buffers, so it may run inside a signal handler; a stripped or unreadable file names nothing.
class ZBElfSymbolReader
{
public:
    struct Query
    {
        uintptr_t linkTimeAddress; // the address less the module's load bias
        char *name; // receives the symbol's name, NUL-terminated, cut to fit
        size_t nameCapacity;
        uintptr_t symbolStart = 0; // link-time address of the function found
        bool found = false;
    };

    // Answers every query in one pass over the file's symbols.
    static void resolve(const char *path, Query *queries, int count);
};
