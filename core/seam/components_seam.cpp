#include "core/seam/components_seam.h"

#include <vector>

namespace Launcher {
namespace {

std::vector<ComponentRow>& rows() {
    static std::vector<ComponentRow> all(std::begin(kProductComponents),
                                         std::end(kProductComponents));
    return all;
}

}  // namespace

std::span<const ComponentRow> components() {
    return rows();
}

void seam::addComponent(const ComponentRow& row) {
    rows().push_back(row);
}

void seam::resetComponents() {
    rows().assign(std::begin(kProductComponents), std::end(kProductComponents));
}

}  // namespace Launcher
