#pragma once

#include <QtGlobal>

struct dl_phdr_info;

// The relocation tables of the program and of the libraries it was started with. The dynamic
// linker reads each once, when it loads the object, and never again, yet the pages it read stay
// in the process's resident set for its whole life: 8 MB for the client, 4.5 MB of it the web
// engine's. Released at start-up, they leave the resident set and stay in the page cache as any
// clean file page does; anything that touched them again would read them back from there.
//
// Any thread.
class RelocationTables
{
public:
    // Addresses [from, to) of whole pages.
    struct Range {
        quintptr from = 0;
        quintptr to = 0;
        bool isEmpty() const { return to <= from; }
    };

    // The whole pages of a loaded object's relocation table (DT_RELA) that can be released:
    // empty without a table, when the object has text relocations, when the table lies outside
    // a segment of the object or in a writable one (pages the loader wrote would lose what it
    // wrote, only a clean page can be read back).
    static Range releasable(const dl_phdr_info &object, quintptr pageSize);

    // Releases the tables of every object loaded now; the bytes released.
    static qint64 release();
};
