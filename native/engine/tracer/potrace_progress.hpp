#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumiplot {

// Reads the progress bar that potrace draws on its standard error with `--progress --tty dumb`:
// the file's name and a colon, spaces, "|", one "=" for each fortieth of the work, then
// "| 100%" and a line feed. A failure's message may follow the last "=" at once. Hands on the
// share done, and keeps everything that is not the bar as potrace's message.
class PotraceProgressReader {
  public:
    explicit PotraceProgressReader(std::function<void(double done)> progress);

    // What of the piece is potrace's message; an empty piece ends the stream.
    std::string take(std::string_view piece);

  private:
    enum class Part { name, bar, closing, message };

    void read(char c, std::string& message);

    std::function<void(double)> progress_;
    Part part_ = Part::name;
    std::string name_;  // held until it is known whether a bar follows it
    int marks_ = 0;
};

}  // namespace lumiplot
