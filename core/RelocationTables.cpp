#include "core/RelocationTables.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The loadable segment of the object that holds [from, from + size), or null.
const ElfW(Phdr) *segmentHolding(const dl_phdr_info &object, quintptr from, quintptr size)
{
    for (int i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = object.dlpi_phdr[i];
        const quintptr start = object.dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && from >= start && size <= segment.p_memsz
            && from - start <= segment.p_memsz - size)
            return &segment;
    }
    return nullptr;
}

struct Releasing {
    quintptr pageSize = 0;
    qint64 released = 0;
};

int releaseObject(dl_phdr_info *object, size_t, void *data)
{
    auto *releasing = static_cast<Releasing *>(data);
    const RelocationTables::Range range = RelocationTables::releasable(*object, releasing->pageSize);
    if (!range.isEmpty() && madvise(reinterpret_cast<void *>(range.from), range.to - range.from, MADV_DONTNEED) == 0)
        releasing->released += qint64(range.to - range.from);
    return 0;
}

} // namespace

RelocationTables::Range RelocationTables::releasable(const dl_phdr_info &object, quintptr pageSize)
{
    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < object.dlpi_phnum; ++i) {
        if (object.dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(object.dlpi_addr + object.dlpi_phdr[i].p_vaddr);
    }
    if (!dynamic || pageSize == 0)
        return {};
    quintptr table = 0;
    quintptr size = 0;
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_RELA)
            table = entry->d_un.d_ptr;
        else if (entry->d_tag == DT_RELASZ)
            size = entry->d_un.d_val;
        // The loader wrote into the object's code and may have written into any segment.
        else if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
            return {};
    }
    if (table == 0 || size == 0)
        return {};
    // The loader makes the entry an address where the dynamic section is writable; where it is
    // read-only (the vDSO's, say) it stays an offset from where the object is loaded.
    const ElfW(Phdr) *segment = segmentHolding(object, table, size);
    if (!segment) {
        table += object.dlpi_addr;
        segment = segmentHolding(object, table, size);
    }
    if (!segment || (segment->p_flags & PF_W))
        return {};
    Range range;
    range.from = (table + pageSize - 1) & ~(pageSize - 1);
    range.to = (table + size) & ~(pageSize - 1);
    return range.isEmpty() ? Range{} : range;
}

qint64 RelocationTables::release()
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return 0;
    Releasing releasing;
    releasing.pageSize = quintptr(pageSize);
    dl_iterate_phdr(&releaseObject, &releasing);
    return releasing.released;
}
