#include "engine/conversion/conversion_failure.hpp"

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"

namespace lumiplot {

FailureKind failure_kind(std::string_view message) {
    if (message == conversion_cancelled) {
        return FailureKind::cancelled;
    }
    if (message.starts_with(image_open_failure)) {
        const std::string_view reason = message.substr(image_open_failure.size());
        // The file reader's words: a system error, or the refusal of a pipe or a device.
        const bool unreadable =
            reason == not_a_regular_file || system_error_description(reason).has_value();
        return unreadable ? FailureKind::cannot_open : FailureKind::not_an_image;
    }
    if (message.starts_with(tracer_failure_start)) {
        return FailureKind::tracer_failed;
    }
    return FailureKind::other;
}

}  // namespace lumiplot
