/*
 * Reads SVG path data and adds its outline, flattened to straight lines in device pixels, to a
 * CoverageAccumulator. accumulate_path_data runs a PathReader, whose read loop picks each command
 * letter and leaves the arguments to run_command, which draws through the line, curve and close
 * methods. path_data_chunks cuts the data where a fresh reader can begin, so that pieces can be
 * accumulated apart, and check_path_characters looks at the characters alone, without parsing.
 * Long scans report the text they have gone through to an optional PassedText callback.
 */
#include "engine/render/path_data.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumiplot {

// The result applies inner first, then outer. If inner moves x by 3 and outer doubles, the new e
// is 2 * 3 + 0 = 6: the point 0 goes to 3 and then to 6.
Affine compose(const Affine& outer, const Affine& inner) {
    return {outer.a * inner.a + outer.c * inner.b,
            outer.b * inner.a + outer.d * inner.b,
            outer.a * inner.c + outer.c * inner.d,
            outer.b * inner.c + outer.d * inner.d,
            outer.a * inner.e + outer.c * inner.f + outer.e,
            outer.b * inner.e + outer.d * inner.f + outer.f};
}

namespace {

// Larger coordinates are refused rather than drawn with a precision no browser has.
constexpr double largest_coordinate = 1e15;
// How far a curve's lines may stray from it, in device pixels.
constexpr double flatness = 0.2;
// Caps the work for a single curve; one that would need more lines is drawn more coarsely than the
// flatness asks.
constexpr int most_curve_lines = 4096;
constexpr unsigned stop_check_interval = 1u << 16;

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

bool starts_number(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

struct Point {
    double x = 0, y = 0;
};

// Holds the pen position twice: in user units, which relative commands and reflections need, and
// in device pixels, where lines are added and curves are flattened. Methods that move the pen must
// keep both in step. A reader is good for one pass over its data.
class PathReader {
  public:
    PathReader(std::string_view data, const Affine& to_device, CoverageAccumulator& into,
               const std::stop_token& stop, const PassedText& passed)
        : p_(data.data()),
          end_(data.data() + data.size()),
          m_(to_device),
          into_(into),
          stop_(stop),
          passed_(passed),
          telling_(static_cast<bool>(passed)),
          passed_up_to_(p_) {}

    Status read();

  private:
    // The text given here continues a sentence, so it starts with a verb.
    Status fail(std::string_view what) const {
        return failure("The drawing's path data " + std::string(what));
    }
    void skip_space() {
        while (p_ < end_ && is_space(*p_)) {
            ++p_;
        }
    }
    // On failure p_ stays at the start of the number, where argument_failure looks for the cause.
    bool read_number(double& out);
    bool read_numbers(double* out, int count, bool after_command);
    // After one set of arguments: whether another set follows (the command repeats).
    Status more_arguments(bool& more);
    Status run_command(char command);
    std::string_view argument_failure() const;

    Point device(Point user) const {
        // The same a to f order as in compose: x takes a, c and e, and y takes b, d and f.
        return {m_.a * user.x + m_.c * user.y + m_.e, m_.b * user.x + m_.d * user.y + m_.f};
    }
    void line_to_device(Point to) {
        into_.add_line(device_current_.x, device_current_.y, to.x, to.y);
        device_current_ = to;
    }
    void move_to(Point to);
    void close_subpath();
    void line_to(Point to) {
        current_ = to;
        line_to_device(device(to));
    }
    void cubic_to(Point c1, Point c2, Point to);
    void quadratic_to(Point control, Point to);
    // A smooth curve's first control point: the last one reflected about the current point
    // when the command before was a curve of the same kind, else the current point.
    Point reflected_control(char curve, char smooth_curve) const {
        // previous_ holds upper-case letters, so relative and absolute curves match alike.
        if (previous_ != curve && previous_ != smooth_curve) {
            return current_;
        }
        // With the current point at (10, 0) and the last control point at (8, 3), the reflection
        // is (12, -3).
        return {2 * current_.x - last_control_.x, 2 * current_.y - last_control_.y};
    }

    // Tells of what is read since it last told, once that is a step or more, or at the end.
    void tell_passed(bool at_end) {
        // At the end the remainder is told however short it is, so after a successful read the
        // told pieces add up to the whole data.
        if (telling_ && (at_end || std::size_t(p_ - passed_up_to_) >= passed_text_step)) {
            passed_({passed_up_to_, std::size_t(p_ - passed_up_to_)});
            passed_up_to_ = p_;
        }
    }

    const char* p_;
    const char* end_;
    Affine m_;
    // This and the two members after it refer to the caller's objects, which must outlive the
    // reader.
    CoverageAccumulator& into_;
    const std::stop_token& stop_;
    const PassedText& passed_;
    const bool telling_;
    // Initialised from p_, so it has to stay declared after it.
    const char* passed_up_to_;

    // In user units; last_control_ means something only when previous_ is a curve.
    Point current_, start_, last_control_;
    // The same current and start points in device pixels, as the accumulator gets them.
    Point device_current_, device_start_;
    char previous_ = 0;  // the last command run, for the smooth curves' reflection
};

bool PathReader::read_number(double& out) {
    const char* start = p_;
    const char* p = p_;
    bool negative = false;
    if (p < end_ && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t value = 0;
    int digits = 0;
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the value cannot overflow. A
    // longer number falls through to from_chars.
    while (p < end_ && *p >= '0' && *p <= '9' && digits < 18) {
        value = value * 10 + std::uint64_t(*p - '0');
        ++p;
        ++digits;
    }
    // Whole numbers take this short way. In "10-5" the scan stops at the minus and returns 10,
    // leaving -5 as the next number; "10.5" goes on to the conversion below.
    const bool plain_integer =
        digits > 0 &&
        !(p < end_ && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E'));
    if (plain_integer) {
        out = negative ? -double(value) : double(value);
        p_ = p;
        return true;
    }
    // Fractions and exponents: the library's exact conversion.
    const char* number = *start == '+' ? start + 1 : start;
    // from_chars accepts a leading minus but no plus, so the plus was skipped above, and a second
    // sign after it must not be accepted.
    if (number < end_ && (*number == '-' || *number == '+') && number != start) {
        return false;  // "+-1"
    }
    double parsed = 0;
    const auto [next, error] = std::from_chars(number, end_, parsed, std::chars_format::general);
    // The negated comparison also refuses NaN, which from_chars would read from "-nan".
    if (error != std::errc{} || !(std::fabs(parsed) <= largest_coordinate)) {
        return false;
    }
    // Infinity and NaN never get here: a digit or a point starts every number read.
    out = parsed;
    p_ = next;
    return true;
}

// Reads count numbers with optional spaces and at most one comma between them. after_command
// forbids a comma before the first one: "L,1 2" is refused, while the comma that starts a repeated
// set is accepted.
bool PathReader::read_numbers(double* out, int count, bool after_command) {
    for (int index = 0; index < count; ++index) {
        skip_space();
        if ((index > 0 || !after_command) && p_ < end_ && *p_ == ',') {
            ++p_;
            skip_space();
        }
        if (p_ == end_ || !starts_number(*p_) || !read_number(out[index])) {
            return false;
        }
        // Needed for the plain integers, which read_number returns without a check against the
        // limit.
        if (std::fabs(out[index]) > largest_coordinate) {
            return false;
        }
    }
    return true;
}

Status PathReader::more_arguments(bool& more) {
    // A command with many argument sets stays in run_command for long, so progress is told here as
    // well as in read.
    tell_passed(false);
    skip_space();
    if (p_ < end_ && *p_ == ',') {
        const char* comma = p_;
        ++p_;
        skip_space();
        if (p_ == end_ || !starts_number(*p_)) {
            p_ = comma;
            return fail("has a comma out of place");
        }
        p_ = comma;  // read_numbers takes the comma again
        more = true;
        return {};
    }
    more = p_ < end_ && starts_number(*p_);
    return {};
}

void PathReader::move_to(Point to) {
    // Filling treats an open subpath as closed, so the previous one is closed before the pen
    // jumps. Otherwise its winding would not cancel along the row. Before the first moveto all
    // points are zero and nothing is added.
    close_subpath();
    current_ = start_ = to;
    device_current_ = device_start_ = device(to);
}

void PathReader::close_subpath() {
    // No line is added when the pen is already back at the start, as after a path that draws its
    // own last side.
    if (device_current_.x != device_start_.x || device_current_.y != device_start_.y) {
        line_to_device(device_start_);
    }
    // After a close the next command starts from the subpath's start, which matters for a relative
    // one.
    current_ = start_;
}

void PathReader::cubic_to(Point c1, Point c2, Point to) {
    const Point p0 = device_current_;
    const Point p1 = device(c1);
    const Point p2 = device(c2);
    const Point p3 = device(to);
    current_ = to;
    last_control_ = c2;
    // The second differences of the control points measure how far the cubic is from a straight
    // line; the larger of the two bounds the error.
    const double ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
    const double bx = p1.x - 2 * p2.x + p3.x, by = p1.y - 2 * p2.y + p3.y;
    const double bend_squared = std::max(ax * ax + ay * ay, bx * bx + by * by);
    // Wang's bound: n lines stray at most 3/4 * bend / n^2 from the curve. Most curves of a
    // drawing shown small need one line: no square roots for them.
    constexpr double straight_bend = flatness / 0.75;
    if (!(bend_squared > straight_bend * straight_bend)) {
        line_to_device(p3);
        return;
    }
    // The inner root turns the squared bend into a length. A bend of 10 pixels gives sqrt(0.75 *
    // 10 / 0.2) = 6.1, so 7 lines.
    const double wanted = std::sqrt(0.75 * std::sqrt(bend_squared) / flatness);
    // Compared before the conversion, because a huge value would not fit in an int.
    const int lines = wanted < most_curve_lines ? int(std::ceil(wanted)) : most_curve_lines;
    const double t = 1.0 / lines;
    // Forward differences of the cubic in power form.
    const double cx = 3 * (p1.x - p0.x), cy = 3 * (p1.y - p0.y);
    const double bx2 = 3 * (p2.x - 2 * p1.x + p0.x), by2 = 3 * (p2.y - 2 * p1.y + p0.y);
    const double ax3 = p3.x - p0.x - cx - bx2, ay3 = p3.y - p0.y - cy - by2;
    double x = p0.x, y = p0.y;
    // Each difference is the change of the one before it over a step of t, so a point costs only
    // additions. With x of 0, 0, 0, 64 and four lines, dx starts at 1 and ddx and dddx at 6,
    // giving 1, 8, 27 and then the end point 64.
    double dx = ax3 * t * t * t + bx2 * t * t + cx * t;
    double dy = ay3 * t * t * t + by2 * t * t + cy * t;
    double ddx = 6 * ax3 * t * t * t + 2 * bx2 * t * t;
    double ddy = 6 * ay3 * t * t * t + 2 * by2 * t * t;
    const double dddx = 6 * ax3 * t * t * t, dddy = 6 * ay3 * t * t * t;
    for (int line = 1; line < lines; ++line) {
        x += dx;
        y += dy;
        dx += ddx;
        dy += ddy;
        ddx += dddx;
        ddy += dddy;
        line_to_device({x, y});
    }
    // The last line goes to the exact end point, so rounding gathered in the sums does not shift
    // the next segment or open a gap.
    line_to_device(p3);
}

void PathReader::quadratic_to(Point control, Point to) {
    const Point p0 = device_current_;
    const Point p1 = device(control);
    const Point p2 = device(to);
    current_ = to;
    last_control_ = control;
    const double ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
    // For a quadratic the bound is a quarter of the bend over n squared. A bend of 10 pixels gives
    // sqrt(0.25 * 10 / 0.2) = 3.5, so 4 lines.
    const double wanted = std::sqrt(0.25 * std::sqrt(ax * ax + ay * ay) / flatness);
    if (!(wanted > 1)) {
        line_to_device(p2);
        return;
    }
    const int lines = wanted < most_curve_lines ? int(std::ceil(wanted)) : most_curve_lines;
    for (int line = 1; line < lines; ++line) {
        const double t = double(line) / lines;
        const double u = 1 - t;
        line_to_device({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                        u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
    line_to_device(p2);
}

// Finds the message from the character at which reading the arguments stopped, so it must be
// called before p_ moves again.
std::string_view PathReader::argument_failure() const {
    if (p_ == end_) {
        return "ends in the middle of a command";
    }
    // An 'e' is left over when an exponent has no digits: from "1e" the conversion takes only the
    // 1.
    if (starts_number(*p_) || *p_ == ',' || *p_ == 'e' || *p_ == 'E') {
        return "has a malformed number";
    }
    constexpr std::string_view commands = "MmLlHhVvCcSsQqTtZzAa";
    return commands.find(*p_) != std::string_view::npos ? "has a command without its numbers"
                                                        : "has an unexpected character";
}

// Runs one command letter with all its argument sets; p_ must be just past the letter. Only the
// letters in the commands string below may come here, as any other would index past counts; read
// handles Z and refuses A.
Status PathReader::run_command(char command) {
    const bool relative = command >= 'a';
    double n[6];
    bool after_command = true;
    // Lower-case ASCII letters lie 32 above the upper-case ones.
    const char upper = relative ? char(command - 32) : command;
    // The number of arguments of each letter in commands, in the same order; the two must change
    // together.
    const int counts[] = {2, 2, 1, 1, 6, 4, 4, 2};
    constexpr std::string_view commands = "MLHVCSQT";
    const int count = counts[commands.find(upper)];
    char repeated = command;
    for (;;) {
        if (!read_numbers(n, count, after_command)) {
            return fail(argument_failure());
        }
        after_command = false;
        // Taken anew for each set, so a repeated relative command goes on from where the last set
        // ended: "l1 0 0 1" from (5, 5) ends at (6, 6).
        const Point base = relative ? current_ : Point{};
        switch (upper) {
            case 'M':
                // Only the first set of a moveto moves the pen; later ones are lines. "M0 0 10 0
                // 10 10" starts at (0, 0) and draws two lines.
                if (repeated == command) {
                    move_to({base.x + n[0], base.y + n[1]});
                } else {
                    line_to({base.x + n[0], base.y + n[1]});
                }
                break;
            case 'L':
                line_to({base.x + n[0], base.y + n[1]});
                break;
            case 'H':
                line_to({(relative ? current_.x : 0) + n[0], current_.y});
                break;
            case 'V':
                line_to({current_.x, (relative ? current_.y : 0) + n[0]});
                break;
            case 'C':
                cubic_to({base.x + n[0], base.y + n[1]}, {base.x + n[2], base.y + n[3]},
                         {base.x + n[4], base.y + n[5]});
                break;
            case 'S':
                // The two given points are the second control point and the end. The reflected
                // point is worked out before cubic_to replaces last_control_.
                cubic_to(reflected_control('C', 'S'), {base.x + n[0], base.y + n[1]},
                         {base.x + n[2], base.y + n[3]});
                break;
            case 'Q':
                quadratic_to({base.x + n[0], base.y + n[1]}, {base.x + n[2], base.y + n[3]});
                break;
            case 'T':
                // quadratic_to stores the reflected point as the last control point, so a chain of
                // T commands keeps reflecting from one to the next.
                quadratic_to(reflected_control('Q', 'T'), {base.x + n[0], base.y + n[1]});
                break;
        }
        previous_ = upper == 'M' ? 'L' : upper;
        repeated = 0;
        bool more = false;
        LUMIPLOT_CHECK(more_arguments(more));
        if (!more) {
            return {};
        }
    }
}

Status PathReader::read() {
    unsigned until_stop_check = stop_check_interval;
    bool started = false;
    for (;;) {
        skip_space();
        // Empty or blank data ends here at once and succeeds without adding a line.
        if (p_ == end_) {
            break;
        }
        // Counts passes of this loop, so that the stop token is asked once in 65536 commands.
        if (--until_stop_check == 0) {
            if (stop_.stop_requested()) {
                return failure(std::string(render_cancelled));
            }
            until_stop_check = stop_check_interval;
        }
        tell_passed(false);
        const char command = *p_;
        switch (command) {
            case 'Z':
            case 'z':
                if (!started) {
                    return fail("does not start with a moveto");
                }
                ++p_;
                close_subpath();
                previous_ = 'Z';
                // A close takes no arguments, so run_command is skipped; a number right after it
                // is then refused as standing where a command belongs.
                continue;
            case 'M':
            case 'm':
                started = true;
                break;
            case 'L':
            case 'l':
            case 'H':
            case 'h':
            case 'V':
            case 'v':
            case 'C':
            case 'c':
            case 'S':
            case 's':
            case 'Q':
            case 'q':
            case 'T':
            case 't':
                if (!started) {
                    return fail("does not start with a moveto");
                }
                break;
            case 'A':
            case 'a':
                return fail("has an arc, which is not drawn here");
            default:
                return fail(starts_number(command) ? "has a number where a command belongs"
                                                   : "has an unexpected character");
        }
        ++p_;
        LUMIPLOT_CHECK(run_command(command));
    }
    // The last subpath has no moveto after it to close it.
    close_subpath();
    tell_passed(true);
    return {};
}

}  // namespace

// A failed or cancelled read leaves the lines added so far in the accumulator, so its cells are
// then not a complete drawing.
Status accumulate_path_data(std::string_view data, const Affine& to_device,
                            CoverageAccumulator& into, const std::stop_token& stop,
                            const PassedText& passed) {
    return PathReader(data, to_device, into, stop, passed).read();
}

std::size_t find_telling(std::string_view text, char wanted, std::size_t from,
                         const PassedText& passed) {
    if (!passed) {
        return text.find(wanted, from);
    }
    // Searching for a single character means a match cannot straddle two steps. Steps without a
    // match are told; the one with the match is not.
    for (std::size_t at = from; at < text.size(); at += passed_text_step) {
        const std::string_view step = text.substr(at, passed_text_step);
        if (const std::size_t found = step.find(wanted); found != std::string_view::npos) {
            return at + found;
        }
        passed(step);
    }
    return std::string_view::npos;
}

// Cuts only before an absolute 'M', since a relative 'm' depends on where the text before it left
// the pen. The chunks are views into data, follow each other without gaps, and may be fewer than
// count; a count of 0 or 1 gives the whole data as one.
std::vector<std::string_view> path_data_chunks(std::string_view data, std::size_t count,
                                               const PassedText& passed) {
    std::vector<std::string_view> chunks;
    std::size_t start = 0;
    for (std::size_t index = 1; index < count; ++index) {
        // Aims at even shares but stays past the last cut. For 100 characters and 4 chunks the
        // search starts at 25; if it finds a moveto only at 60, the next starts at 61, not 50.
        const std::size_t from = std::max(start + 1, data.size() * index / count);
        const std::size_t moveto = find_telling(data, 'M', from, passed);
        if (moveto == std::string_view::npos) {
            break;
        }
        chunks.push_back(data.substr(start, moveto - start));
        start = moveto;
    }
    chunks.push_back(data.substr(start));
    return chunks;
}

namespace {

Status check_characters(std::string_view data) {
    // The table is built at compile time, so each character costs one lookup. Arc letters are
    // absent, which leads them to their own message below.
    static constexpr auto allowed = [] {
        std::array<bool, 256> table{};
        for (const char c : std::string_view("0123456789+-.,eE \t\n\r\fMmLlHhVvCcSsQqTtZz")) {
            table[static_cast<unsigned char>(c)] = true;
        }
        return table;
    }();
    for (const char c : data) {
        // Converted to unsigned first, because a char above 127 may be negative and would index
        // before the table.
        if (!allowed[static_cast<unsigned char>(c)]) {
            if (c == 'A' || c == 'a') {
                return failure("The drawing's path data has an arc, which is not drawn here");
            }
            return failure("The drawing's path data has an unexpected character");
        }
    }
    return {};
}

}  // namespace

Status check_path_characters(std::string_view data, const PassedText& passed) {
    if (!passed) {
        return check_characters(data);
    }
    for (std::size_t at = 0; at < data.size(); at += passed_text_step) {
        // Characters are judged one by one, so cutting the text at any place does not change the
        // result. A step is told only once it has passed.
        const std::string_view step = data.substr(at, passed_text_step);
        LUMIPLOT_CHECK(check_characters(step));
        passed(step);
    }
    return {};
}

}  // namespace lumiplot
