#include "core/components.h"

namespace Launcher {

const ComponentRow* componentRow(UPDATE kind) {
    for (const ComponentRow& row : components()) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

std::initializer_list<const wchar_t*> keptEntriesOf(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    return row && row->keptEntries ? *row->keptEntries : std::initializer_list<const wchar_t*>{};
}

}  // namespace Launcher
