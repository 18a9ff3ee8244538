// Built by check-sentences.sh, once as it is and once with DROPPED set: a
// sentence whose Chinese has the placeholders of its English builds, in any
// order; one whose Chinese drops one does not.
#include "tools/cli/text.h"

namespace dalmora::cli {

Said CannotRead(const QString& path, const QString& reason) {
#if DROPPED
    return Sentence("cannot read %1: %2", "无法读取 %1").arg(path, reason);
#else
    return Sentence("cannot read %1: %2", "%2：无法读取 %1").arg(path, reason);
#endif
}

} // namespace dalmora::cli
