// (not yet written)

namespace mpa {}  // namespace mpa
