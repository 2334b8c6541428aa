/*
 * Reads a narrow subset of SVG into a DrawingDocument and works out the transform that places its
 * viewBox in a picture. One forward pass over the text does both parsing and refusal: whatever it
 * cannot interpret ends the read with a message instead of being skipped, since a skipped feature
 * would give a wrong picture. Elements are read recursively, with fill, fill rule and transform
 * copied down from parent to child, and each filled path is appended in document order. The
 * attribute parsers return an empty optional for bad input, and the reader turns that into the
 * message.
 */
#include "engine/render/svg_document.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace lumiplot {

namespace {

// Caps the magnitude of each number read and, in read_root, the viewBox's side ratios, which keeps
// infinities out of later arithmetic.
constexpr double largest_number = 1e15;

bool is_xml_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// ASCII only: any other byte ends a name, and the tag is then refused as malformed at the
// character that follows.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
}

// The message is a sentence begun here, so why has to start with a verb, as in "has no size".
std::unexpected<std::string> refuse(std::string_view why) {
    return failure("The drawing " + std::string(why));
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_xml_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A list of numbers separated by white space and at most one comma.
class NumberList {
  public:
    // Holds only a view, which each read shortens from the front; the text must outlive the list.
    explicit NumberList(std::string_view text) : text_(text) {}

    // Empty both at the end of the text and at something that is no number, so callers follow up
    // with at_end() to tell the two apart. Signs and points separate too: "1-2.5.5" gives 1, -2.5
    // and 0.5.
    std::optional<double> next() {
        skip_separator();
        if (text_.empty()) {
            return std::nullopt;
        }
        const char* start = text_.data();
        // std::from_chars does not accept a leading plus, so it is stepped over here.
        if (text_.front() == '+') {
            ++start;
        }
        const char* const limit = text_.data() + text_.size();
        // Letters are turned away before std::from_chars, which would otherwise read "inf" and
        // "nan" as numbers.
        if (start == limit ||
            !(*start == '-' || *start == '.' || (*start >= '0' && *start <= '9'))) {
            return std::nullopt;
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, limit, value);
        // Written as a negated <= so that a NaN, which compares false with everything, is refused
        // along with "-inf" and values that are too large.
        if (error != std::errc{} || !(std::fabs(value) <= largest_number)) {
            return std::nullopt;
        }
        text_.remove_prefix(std::size_t(end - text_.data()));
        separated_ = false;
        return value;
    }

    // Skips white space but no comma, so a list with a trailing comma such as "1,2," is not at its
    // end and gets refused.
    bool at_end() {
        skip_space();
        return text_.empty();
    }
    std::string_view rest() const { return text_; }

  private:
    void skip_space() {
        while (!text_.empty() && is_xml_space(text_.front())) {
            text_.remove_prefix(1);
        }
    }
    // Takes a comma only after a number. In "1,,2" the second comma stays in the text, and next()
    // then finds no number there.
    void skip_separator() {
        skip_space();
        if (!text_.empty() && text_.front() == ',' && !separated_) {
            text_.remove_prefix(1);
            skip_space();
        }
    }

    std::string_view text_;
    // True until the first number is read, which makes a comma at the start of the list an error.
    bool separated_ = true;
};

// Exactly one number with nothing but white space around it; "5 6", "5%" and an empty text all
// give nothing.
std::optional<double> single_number(std::string_view text) {
    NumberList list(text);
    const auto value = list.next();
    if (!value || !list.at_end()) {
        return std::nullopt;
    }
    return value;
}

// A length in CSS pixels: a number with an absolute unit or none.
std::optional<double> css_length(std::string_view text) {
    // Outer white space goes first so that the unit is at the very end for ends_with.
    text = trimmed(text);
    struct Unit {
        std::string_view name;
        double pixels;
    };
    // CSS fixes 96 pixels to the inch, and the other units follow from it: "12pt" is 12 x 4/3 = 16
    // pixels. Relative units such as "em" or "%" are not listed, so they remain in the text and
    // fail as numbers.
    static constexpr Unit units[] = {{"px", 1},  {"pt", 4.0 / 3},   {"pc", 16},
                                     {"in", 96}, {"cm", 96 / 2.54}, {"mm", 96 / 25.4}};
    double scale = 1;
    for (const Unit& unit : units) {
        if (text.ends_with(unit.name)) {
            text.remove_suffix(unit.name.size());
            scale = unit.pixels;
            break;
        }
    }
    // A space between number and unit, as in "12 pt", is not a CSS length. The check has to be
    // here because single_number would accept the trailing space.
    if (text.empty() || is_xml_space(text.back())) {
        return std::nullopt;
    }
    const auto value = single_number(text);
    // Zero and negative lengths are refused, so the sizes later used as divisors are positive.
    if (!value || !(*value > 0)) {
        return std::nullopt;
    }
    return *value * scale;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Accepts "black", "white", "#rgb" and "#rrggbb"; other names and notations give nothing, and the
// caller refuses the drawing.
std::optional<FillColour> colour(std::string_view text) {
    text = trimmed(text);
    if (text == "black") {
        return FillColour{};
    }
    if (text == "white") {
        return FillColour{255, 255, 255};
    }
    // Besides choosing the two hex forms, this bounds the loop below to the six entries of digits
    // and makes front() valid.
    if (text.size() != 4 && text.size() != 7) {
        return std::nullopt;
    }
    if (text.front() != '#') {
        return std::nullopt;
    }
    int digits[6];
    for (std::size_t index = 1; index < text.size(); ++index) {
        digits[index - 1] = hex_digit(text[index]);
        if (digits[index - 1] < 0) {
            return std::nullopt;
        }
    }
    // A short digit stands for itself doubled, and 16d + d is 17d: "#f80" gives 255, 136, 0, the
    // same as "#ff8800".
    if (text.size() == 4) {
        return FillColour{std::uint8_t(digits[0] * 17), std::uint8_t(digits[1] * 17),
                          std::uint8_t(digits[2] * 17)};
    }
    return FillColour{std::uint8_t(digits[0] * 16 + digits[1]),
                      std::uint8_t(digits[2] * 16 + digits[3]),
                      std::uint8_t(digits[4] * 16 + digits[5])};
}

// Multiplies the listed transforms from left to right, so the last one acts on a point first:
// "translate(10 20) scale(2)" takes (1, 1) to (2, 2) and then to (12, 22). An empty list leaves
// the identity.
std::optional<Affine> transform_list(std::string_view text) {
    Affine result;
    text = trimmed(text);
    while (!text.empty()) {
        const std::size_t open = text.find('(');
        const std::size_t close = text.find(')');
        // Testing close < open keeps the length in the substr below from wrapping around on text
        // such as ")(".
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
            return std::nullopt;
        }
        const std::string_view name = trimmed(text.substr(0, open));
        NumberList list(text.substr(open + 1, close - open - 1));
        double values[6];
        int count = 0;
        // Stops at six, the most any transform takes; a seventh value is left in the list and
        // fails the at_end() check below.
        while (count < 6) {
            const auto value = list.next();
            if (!value) {
                break;
            }
            values[count++] = *value;
        }
        if (!list.at_end()) {
            return std::nullopt;
        }
        Affine step;
        if (name == "matrix" && count == 6) {
            step = {values[0], values[1], values[2], values[3], values[4], values[5]};
        } else if (name == "translate" && (count == 1 || count == 2)) {
            step.e = values[0];
            // A missing second value means no vertical shift here, while for scale below it
            // repeats the first: "scale(2)" doubles both axes.
            step.f = count == 2 ? values[1] : 0;
        } else if (name == "scale" && (count == 1 || count == 2)) {
            step.a = values[0];
            step.d = count == 2 ? values[1] : values[0];
        } else if (name == "rotate" && (count == 1 || count == 3)) {
            const double angle = values[0] * std::numbers::pi / 180;
            const Affine turn{
                std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
            // Turning about a point: shift it to the origin, turn, shift back. The rightmost
            // factor acts first, so "rotate(90 5 5)" leaves (5, 5) where it is.
            if (count == 3) {
                step = compose(compose(Affine{1, 0, 0, 1, values[1], values[2]}, turn),
                               Affine{1, 0, 0, 1, -values[1], -values[2]});
            } else {
                step = turn;
            }
        } else if (name == "skewX" && count == 1) {
            step.c = std::tan(values[0] * std::numbers::pi / 180);
        } else if (name == "skewY" && count == 1) {
            step.b = std::tan(values[0] * std::numbers::pi / 180);
        } else {
            return std::nullopt;
        }
        result = compose(result, step);
        text.remove_prefix(close + 1);
        // Transforms are separated by white space and at most one comma.
        text = trimmed(text);
        // Only one comma is taken: a second one would become part of the next name, which then
        // matches no transform. A comma with nothing after it is refused.
        if (!text.empty() && text.front() == ',') {
            text = trimmed(text.substr(1));
            if (text.empty()) {
                return std::nullopt;
            }
        }
    }
    return result;
}

// Needs exactly four numbers, with width and height above zero, since viewport_transform divides
// by both.
std::optional<ViewBox> view_box(std::string_view text) {
    NumberList list(text);
    double values[4];
    for (double& value : values) {
        const auto number = list.next();
        if (!number) {
            return std::nullopt;
        }
        value = *number;
    }
    if (!list.at_end() || !(values[2] > 0) || !(values[3] > 0)) {
        return std::nullopt;
    }
    return ViewBox{values[0], values[1], values[2], values[3]};
}

// Turns the alignment into the share of spare room placed before the drawing: "xMidYMax slice"
// gives 0.5 across, 1 down, and slice. Without a second word the drawing is fitted whole, as with
// "meet".
std::optional<AspectRatio> aspect_ratio(std::string_view text) {
    text = trimmed(text);
    if (text.starts_with("defer")) {
        text = trimmed(text.substr(5));
    }
    const std::size_t space = text.find_first_of(" \t\r\n");
    const std::string_view align = text.substr(0, space);
    const std::string_view mode =
        space == std::string_view::npos ? std::string_view{} : trimmed(text.substr(space));
    AspectRatio result;
    if (mode == "slice") {
        result.slice = true;
    } else if (!mode.empty() && mode != "meet") {
        return std::nullopt;
    }
    // Stretching needs no alignment, and viewport_transform then looks at neither slice nor the
    // align values.
    if (align == "none") {
        result.stretch = true;
        return result;
    }
    // Both halves have a fixed length, x and Y each followed by three letters, so the offsets
    // below are valid once the size is 8. Case matters.
    if (align.size() != 8 || align[0] != 'x' || align[4] != 'Y') {
        return std::nullopt;
    }
    auto fraction = [](std::string_view word) -> std::optional<double> {
        if (word == "Min") {
            return 0.0;
        }
        if (word == "Mid") {
            return 0.5;
        }
        if (word == "Max") {
            return 1.0;
        }
        return std::nullopt;
    };
    const auto x = fraction(align.substr(1, 3));
    const auto y = fraction(align.substr(5, 3));
    if (!x || !y) {
        return std::nullopt;
    }
    result.align_x = *x;
    result.align_y = *y;
    return result;
}

// What an element passes on to its children.
struct Inherited {
    // Maps the element's own coordinates to those of the root's viewBox.
    Affine transform;
    std::optional<FillColour> fill = FillColour{};  // unset: "none"
    FillRule rule = FillRule::nonzero;
};

// Views into the SVG text, quotes left out and nothing decoded.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Good for one read(): the position only moves forward, and the finished document is moved out at
// the end. Each method starts at position_ and on success leaves it just after what it read; on
// failure the position no longer matters, because LUMIPLOT_TRY and LUMIPLOT_CHECK pass the message
// straight up.
class SkeletonReader {
  public:
    SkeletonReader(std::string_view text, const PassedText& passed)
        : text_(text), passed_(passed) {}

    Result<DrawingDocument> read();

  private:
    bool at_end() const { return position_ >= text_.size(); }
    // Callers check at_end() first: there is no character to look at past the end.
    char peek() const { return text_[position_]; }
    // Usable at the end of the text too, where the rest is empty and nothing matches. It relies on
    // position_ never passing text_.size().
    bool looking_at(std::string_view what) const {
        return text_.substr(position_).starts_with(what);
    }
    void skip_space() {
        while (!at_end() && is_xml_space(peek())) {
            ++position_;
        }
    }
    // Skips white space, comments and processing instructions.
    Status skip_misc();
    Status skip_past(std::string_view terminator, std::string_view what);
    Result<std::string_view> name();
    // The attributes of a start tag, up to its end; whether it closed itself.
    Result<bool> attributes(std::vector<Attribute>& out);
    Status element_content(std::string_view element, const Inherited& inherited, int depth);
    Status skip_text_element(std::string_view element);
    Status end_tag(std::string_view element);
    Status apply_presentation(const Attribute& attribute, Inherited& into, bool& known);
    Status read_root(const std::vector<Attribute>& attributes, Inherited& inherited);
    Status child_element(std::string_view element, const std::vector<Attribute>& attributes,
                         bool closed, const Inherited& inherited, int depth);

    std::string_view text_;
    // Held by reference, so the reader must not outlive the callable it was given.
    const PassedText& passed_;
    std::size_t position_ = 0;
    DrawingDocument document_;
    // Fill of the first path kept in the document; later ones are compared with it to decide
    // one_fill.
    std::optional<FillColour> fill_seen_;
};

// The text in what names the unfinished construct for the message, as in "ends inside a comment".
Status SkeletonReader::skip_past(std::string_view terminator, std::string_view what) {
    const std::size_t found = text_.find(terminator, position_);
    if (found == std::string_view::npos) {
        return refuse("ends inside " + std::string(what));
    }
    position_ = found + terminator.size();
    return {};
}

// Loops because these can follow one another in any order. An XML declaration is skipped as a
// processing instruction.
Status SkeletonReader::skip_misc() {
    for (;;) {
        skip_space();
        if (looking_at("<!--")) {
            LUMIPLOT_CHECK(skip_past("-->", "a comment"));
        } else if (looking_at("<?")) {
            LUMIPLOT_CHECK(skip_past("?>", "a processing instruction"));
        } else {
            return {};
        }
    }
}

Result<std::string_view> SkeletonReader::name() {
    const std::size_t start = position_;
    while (!at_end() && is_name_char(peek())) {
        ++position_;
    }
    if (position_ == start) {
        return refuse("is not well-formed XML");
    }
    return text_.substr(start, position_ - start);
}

// Starts just after the element's name. The vector is cleared first, so a caller can reuse one for
// many tags.
Result<bool> SkeletonReader::attributes(std::vector<Attribute>& out) {
    out.clear();
    for (;;) {
        // Remembered to tell whether any white space came before the next attribute. The tag's end
        // is tested before that is checked, so "<g>" and "<g/>" need no space, while a="1"b="2" is
        // refused.
        const std::size_t before = position_;
        skip_space();
        if (at_end()) {
            return refuse("ends inside a tag");
        }
        if (peek() == '>') {
            ++position_;
            return false;
        }
        if (looking_at("/>")) {
            position_ += 2;
            return true;
        }
        if (position_ == before) {
            return refuse("is not well-formed XML");  // attributes need space between them
        }
        const std::string_view attribute = LUMIPLOT_TRY(name());
        skip_space();
        if (at_end() || peek() != '=') {
            return refuse("is not well-formed XML");
        }
        ++position_;
        skip_space();
        if (at_end() || (peek() != '"' && peek() != '\'')) {
            return refuse(at_end() ? "ends inside a tag" : "is not well-formed XML");
        }
        const char quote = peek();
        // Only the same kind of quote closes the value; the other kind may stand inside it. Path
        // data can be very long, so the search is given passed_ to report to.
        const std::size_t close = find_telling(text_, quote, position_ + 1, passed_);
        if (close == std::string_view::npos) {
            return refuse("ends inside a tag");
        }
        const std::string_view value = text_.substr(position_ + 1, close - position_ - 1);
        position_ = close + 1;
        // Path data is checked as it is read; elsewhere markup and entities are refused.
        if (attribute != "d" && value.find_first_of("<&") != std::string_view::npos) {
            return refuse("has an attribute value it does not read");
        }
        // XML forbids repeating an attribute in a tag. Comparing with each earlier one is enough
        // for the few a tag holds.
        for (const Attribute& earlier : out) {
            if (earlier.name == attribute) {
                return refuse("is not well-formed XML");
            }
        }
        out.push_back({attribute, value});
    }
}

// Handles what svg, g and path have in common, writing into the element's own copy of the
// inherited state. With known false nothing was changed, and the caller decides whether the
// attribute is its own or a reason to refuse.
Status SkeletonReader::apply_presentation(const Attribute& attribute, Inherited& into,
                                          bool& known) {
    known = true;
    if (attribute.name == "fill") {
        if (trimmed(attribute.value) == "none") {
            // An empty optional, not a colour: paths below are left out unless they, or a group
            // between, set a fill again.
            into.fill.reset();
            return {};
        }
        const auto fill = colour(attribute.value);
        if (!fill) {
            return refuse("has a fill it does not draw: " + std::string(attribute.value));
        }
        into.fill = fill;
    } else if (attribute.name == "fill-rule") {
        const std::string_view rule = trimmed(attribute.value);
        if (rule == "evenodd") {
            into.rule = FillRule::evenodd;
        } else if (rule == "nonzero") {
            into.rule = FillRule::nonzero;
        } else {
            return refuse("has an unknown fill rule");
        }
    } else if (attribute.name == "stroke") {
        if (trimmed(attribute.value) != "none") {
            return refuse("has a stroke");
        }
    } else if (attribute.name == "id" || attribute.name == "xml:space") {
        // no effect on the picture
    } else {
        known = false;
    }
    return {};
}

// Settles the size, viewBox and aspect ratio, and lets a fill or fill rule on the root reach its
// children. The attributes may come in any order, so the size is worked out only after the loop.
Status SkeletonReader::read_root(const std::vector<Attribute>& attributes, Inherited& inherited) {
    std::optional<double> width, height;
    std::optional<ViewBox> box;
    for (const Attribute& attribute : attributes) {
        bool known = false;
        LUMIPLOT_CHECK(apply_presentation(attribute, inherited, known));
        if (known || attribute.name == "version" || attribute.name == "xmlns" ||
            attribute.name.starts_with("xmlns:") || attribute.name == "baseProfile") {
            continue;
        }
        if (attribute.name == "width" || attribute.name == "height") {
            const auto length = css_length(attribute.value);
            if (!length) {
                return refuse("has a size it does not draw: " + std::string(attribute.value));
            }
            (attribute.name == "width" ? width : height) = length;
        } else if (attribute.name == "viewBox") {
            box = view_box(attribute.value);
            if (!box) {
                return refuse("has a viewBox it does not draw");
            }
        } else if (attribute.name == "preserveAspectRatio") {
            const auto aspect = aspect_ratio(attribute.value);
            if (!aspect) {
                return refuse("has an unknown preserveAspectRatio");
            }
            document_.aspect = *aspect;
        } else {
            return refuse("has an attribute it does not draw: " + std::string(attribute.name));
        }
    }
    if (box) {
        // Each side may be in range while their ratio is not. Both directions are tested because
        // the ratio is multiplied by or divided by below.
        if (!(box->width / box->height < largest_number &&
              box->height / box->width < largest_number)) {
            return refuse("has a viewBox it does not draw");
        }
        document_.view_box = *box;
        const double ratio = box->width / box->height;
        // A missing side follows from the other through the viewBox's shape: width 200 with
        // viewBox "0 0 100 50" has ratio 2 and so height 100. With neither given, the viewBox's
        // own size counts as CSS pixels.
        document_.width = width ? *width : height ? *height * ratio : box->width;
        document_.height = height ? *height : width ? *width / ratio : box->height;
    } else {
        if (!width || !height) {
            return refuse("has no size");
        }
        document_.width = *width;
        document_.height = *height;
        // Without a viewBox one user unit is one CSS pixel, so a box of the drawing's size gives
        // viewport_transform the same form to work with.
        document_.view_box = {0, 0, *width, *height};
    }
    return {};
}

Status SkeletonReader::end_tag(std::string_view element) {
    // At "</".
    position_ += 2;
    const std::string_view closing = LUMIPLOT_TRY(name());
    skip_space();
    // White space may follow the name, as in "</g >", but the name must be that of the element
    // being closed.
    if (closing != element || at_end() || peek() != '>') {
        return refuse(at_end() ? "ends inside a tag" : "is not well-formed XML");
    }
    ++position_;
    return {};
}

// Text elements show nothing: their content is skipped whole, markup included.
Status SkeletonReader::skip_text_element(std::string_view element) {
    const std::string closing = "</" + std::string(element);
    for (;;) {
        const std::size_t found = text_.find(closing, position_);
        if (found == std::string_view::npos) {
            return refuse("ends inside " + std::string(element));
        }
        position_ = found;
        const std::size_t after = found + closing.size();
        // The match must be the whole name: in a title, "</titles>" is passed over and the search
        // goes on after it. Otherwise position_ stands at "</", where end_tag expects it.
        if (after < text_.size() && !is_name_char(text_[after])) {
            return end_tag(element);
        }
        position_ = after;
    }
}

Status SkeletonReader::child_element(std::string_view element,
                                     const std::vector<Attribute>& attributes, bool closed,
                                     const Inherited& inherited, int depth) {
    // Attributes of text elements have been parsed but are not looked at, since they change
    // nothing drawn.
    if (element == "metadata" || element == "title" || element == "desc") {
        return closed ? Status{} : skip_text_element(element);
    }
    if (element != "g" && element != "path") {
        return refuse("has an element it does not draw: <" + std::string(element) + ">");
    }
    // A copy, so that what this element sets reaches its children but not its siblings.
    Inherited own = inherited;
    std::string_view data;
    for (const Attribute& attribute : attributes) {
        bool known = false;
        LUMIPLOT_CHECK(apply_presentation(attribute, own, known));
        if (known) {
            continue;
        }
        if (attribute.name == "transform") {
            const auto transform = transform_list(attribute.value);
            if (!transform) {
                return refuse("has a transform it does not draw");
            }
            // The parent's transform stays on the outside: a point goes through the element's own
            // transform first, then through those of its ancestors.
            own.transform = compose(own.transform, *transform);
        } else if (attribute.name == "d" && element == "path") {
            data = attribute.value;
        } else {
            return refuse("has an attribute it does not draw: " + std::string(attribute.name));
        }
    }
    if (element == "path") {
        // Paths without fill or data draw nothing, so they are neither kept nor counted when
        // deciding whether one colour fills all.
        if (own.fill && !trimmed(data).empty()) {
            if (!fill_seen_) {
                fill_seen_ = own.fill;
            } else if (*fill_seen_ != *own.fill) {
                document_.one_fill = false;
            }
            // The order of this list is the painting order: later paths are laid over earlier
            // ones.
            document_.paths.push_back({data, own.transform, own.rule, *own.fill});
        }
        if (closed) {
            return {};
        }
        // A path holds nothing drawn, but may hold text elements.
        return element_content("path", own, depth + 1);
    }
    return closed ? Status{} : element_content("g", own, depth + 1);
}

// Reads children up to and including the element's end tag. It and child_element call each other,
// one level deeper for each open group or path.
Status SkeletonReader::element_content(std::string_view element, const Inherited& inherited,
                                       int depth) {
    // Deeper nesting than any drawing needs would only risk the stack.
    if (depth > 64) {
        return refuse("nests groups too deeply");
    }
    std::vector<Attribute> attributes;
    for (;;) {
        LUMIPLOT_CHECK(skip_misc());
        if (at_end()) {
            return refuse("ends before its end");
        }
        if (peek() != '<') {
            return refuse("has text where it draws none");
        }
        if (looking_at("</")) {
            return end_tag(element);
        }
        // Comments are already gone by now, so this catches the likes of CDATA sections.
        if (looking_at("<!")) {
            return refuse("has markup it does not draw");
        }
        ++position_;
        const std::string_view child = LUMIPLOT_TRY(name());
        const bool closed = LUMIPLOT_TRY(this->attributes(attributes));
        // Checked before child_element, which would otherwise accept a g or path inside a path.
        if (element == "path" && child != "title" && child != "desc" && child != "metadata") {
            return refuse("has an element it does not draw: <" + std::string(child) + ">");
        }
        LUMIPLOT_CHECK(child_element(child, attributes, closed, inherited, depth));
    }
}

Result<DrawingDocument> SkeletonReader::read() {
    LUMIPLOT_CHECK(skip_misc());
    // Such a declaration can define entities and default attributes, which this reader does not
    // expand.
    if (looking_at("<!")) {
        return refuse("has a document type declaration");
    }
    // The character after "<svg" must end the name, which rules out "<svgx" and the prefixed
    // "<svg:svg".
    if (!looking_at("<svg") || position_ + 4 >= text_.size() ||
        is_name_char(text_[position_ + 4])) {
        return refuse("is not an SVG document");
    }
    position_ += 4;
    std::vector<Attribute> root_attributes;
    const bool closed = LUMIPLOT_TRY(attributes(root_attributes));
    Inherited inherited;
    LUMIPLOT_CHECK(read_root(root_attributes, inherited));
    if (!closed) {
        LUMIPLOT_CHECK(element_content("svg", inherited, 0));
    }
    // Comments, processing instructions and white space may follow the root; a second element or
    // text may not.
    LUMIPLOT_CHECK(skip_misc());
    if (!at_end()) {
        return refuse("has content after its end");
    }
    // The first kept path's fill, or the default black where no path is drawn.
    document_.fill = fill_seen_.value_or(FillColour{});
    return std::move(document_);
}

}  // namespace

Result<DrawingDocument> read_drawing_document(std::string_view svg, const PassedText& passed) {
    return SkeletonReader(svg, passed).read();
}

// Maps viewBox coordinates to pixels of a width x height picture. For a 100 x 50 box in 200 x 200
// pixels, the whole drawing fits at scale 2 and, centred, is shifted down by 0.5 x (200 - 100) =
// 50.
Affine viewport_transform(const DrawingDocument& document, std::uint32_t width,
                          std::uint32_t height, BoxFit fit) {
    const ViewBox& box = document.view_box;
    double scale_x = width / box.width;
    double scale_y = height / box.height;
    double shift_x = 0, shift_y = 0;
    const double fitted = std::min(scale_x, scale_y);
    // With BoxFit::fill, a gap of up to one pixel counts as rounding and each axis keeps its own
    // scale. A 300 x 100 box at 200 x 67 fits at 2/3, which leaves a third of a pixel in height;
    // stretching by 0.67 closes it. A larger gap is handled as the SVG asks.
    const bool fills = fit == BoxFit::fill && width - box.width * fitted <= 1.0 &&
                       height - box.height * fitted <= 1.0;
    if (!document.aspect.stretch && !fills) {
        const double scale =
            document.aspect.slice ? std::max(scale_x, scale_y) : std::min(scale_x, scale_y);
        scale_x = scale_y = scale;
        // With slice the drawing overhangs the picture, so the spare room and the shift are
        // negative: 100 x 50 in 200 x 200 has scale 4 and, centred, a shift of 0.5 x (200 - 400) =
        // -100.
        shift_x = document.aspect.align_x * (width - box.width * scale);
        shift_y = document.aspect.align_y * (height - box.height * scale);
    }
    // Subtracting the scaled origin brings the viewBox's corner to the shift: with box.x = 10,
    // scale 2 and no shift, the offset is -20 and x = 10 lands on 0.
    return {scale_x, 0, 0, scale_y, shift_x - box.x * scale_x, shift_y - box.y * scale_y};
}

}  // namespace lumiplot
