/*
 * Enlarges an image by a whole factor and writes it, band by band, into one BMP or one 1-bit BMP
 * per layer. A plan holds the geometry, filter weights and band sizes; each thread sizes its own
 * buffers from it, takes band numbers from a shared queue, then converts, filters, encodes and
 * writes one band at a time. Bands go to their own file offsets, so they may finish in any order.
 * The plan must be complete before the threads start, since they read it without a lock. The first
 * failure or stop ends the handing out and is reported after the threads are joined.
 */
#include "engine/resample/enlarge_to_bmp.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/bmp/bmp_format.hpp"
#include "engine/bmp/encode_planar.hpp"
#include "engine/common/file_io.hpp"
#include "engine/common/page_buffer.hpp"
#include "engine/common/usable_cores.hpp"
#include "engine/resample/enlarge.hpp"
#include "engine/resample/enlarge_kernels.hpp"
#include "engine/resample/lanczos_weights.hpp"

namespace lumiplot {

namespace {

constexpr std::uint32_t interior_taps = 7;
// The vector kernel's interior columns are those of the threefold enlargement; other factors
// take the plain sums throughout.
constexpr std::uint32_t phases = enlargement_factor;
// Bands of at least this many rows and bytes keep the rows converted twice (those shared
// with the neighbouring band) few and the writes large; rows so wide that the minimum would
// make a band larger than the cap get fewer rows.
constexpr std::uint32_t minimum_band_rows = 48;
constexpr std::size_t band_target_bytes = std::size_t{2} << 20;
constexpr std::size_t band_cap_bytes = std::size_t{32} << 20;
// Room past a band for the vector encoder's last, partly used vector.
constexpr std::size_t encode_slack_bytes = kernel_lane_padding * 4 + 64;
// Output rows filled by one call of the vertical kernel: one source row's worth.
constexpr std::uint32_t rows_together = enlargement_factor;

// The next multiple at or above value: with 16, 17 becomes 32, while 16 and 0 stay as they are.
std::size_t round_up(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Thread CPU time, so that a busy machine does not inflate the steps; read only when asked
// for, since each reading is a system call.
class StageClock {
  public:
    // The first reading is taken here, so the first lap counts from construction. The clock is the
    // calling thread's own, so laps must be taken on the thread that built it.
    explicit StageClock(bool enabled) : enabled_(enabled) { last_ = now(); }

    double lap() {
        if (!enabled_) {
            return 0;
        }
        const double current = now();
        const double elapsed = current - last_;
        last_ = current;
        return elapsed;
    }

  private:
    double now() const {
        timespec time{};
        if (enabled_) {
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        }
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }

    bool enabled_;
    double last_ = 0;
};

// The thread count is left out: it is not a sum, and enlarge_to_bmp sets it once the threads are
// done.
void add(EnlargeTimings& total, const EnlargeTimings& part) {
    total.convert_seconds += part.convert_seconds;
    total.vertical_seconds += part.vertical_seconds;
    total.horizontal_seconds += part.horizontal_seconds;
    total.encode_seconds += part.encode_seconds;
    total.write_seconds += part.write_seconds;
}

// One source row as float planes, plane c at c * plane_stride.
using ConvertRow = void (*)(const Image& source, std::uint32_t y, float* planes,
                            std::size_t plane_stride);

// Splits interleaved samples into planes without scaling, so an 8-bit 255 becomes 255.0f. With
// three channels, sample 1 of pixel 2 is in[7] and goes to planes[plane_stride + 2]. The floats
// from the width up to the stride are not written.
template <class Sample, int Channels>
void convert_row(const Image& source, std::uint32_t y, float* planes, std::size_t plane_stride) {
    const Sample* in = source.row<Sample>(y).data();
    for (std::uint32_t x = 0; x < source.width(); ++x) {
        for (int c = 0; c < Channels; ++c) {
            planes[c * plane_stride + x] = static_cast<float>(in[std::size_t{x} * Channels + c]);
        }
    }
}

// The channel count becomes a template argument, which gives the inner loop a fixed length.
// Whatever is not 1, 2 or 3 is converted as 4.
template <class Sample>
ConvertRow row_converter_for(int channels) {
    switch (channels) {
        case 1:
            return convert_row<Sample, 1>;
        case 2:
            return convert_row<Sample, 2>;
        case 3:
            return convert_row<Sample, 3>;
        default:
            return convert_row<Sample, 4>;
    }
}

ConvertRow row_converter_for(PixelLayout layout) {
    switch (sample_type(layout)) {
        case SampleType::u8:
            return row_converter_for<std::uint8_t>(channel_count(layout));
        case SampleType::u16:
            return row_converter_for<std::uint16_t>(channel_count(layout));
        case SampleType::f32:
            return row_converter_for<float>(channel_count(layout));
    }
    // convert_source_rows calls the chosen pointer without testing it, so a further sample type
    // needs its own case above.
    return nullptr;
}

// A half-open range: end is the first column past the run.
struct ColumnRun {
    std::size_t begin;
    std::size_t end;
};

// Everything the bands share, computed once and only read by the workers.
struct BandPlan {
    // Borrowed: the image must outlive the plan and the threads that read it.
    const Image* source = nullptr;
    int channels = 0;
    ConvertRow convert = nullptr;
    AxisWeights rows;
    AxisWeights columns;
    // Source columns k whose three outputs all take columns k - 3 .. k + 3, in runs, with
    // the weights of those outputs rearranged by phase and tap (the same floats).
    std::vector<ColumnRun> interior_runs;
    // Stays empty, like the runs, when the factor is not that of the vector kernel;
    // horizontal_pass then takes the plain sums for the whole row.
    std::vector<float> phase_weights;
    BmpGeometry geometry;
    RasterKind kind = RasterKind::full;
    BilevelRule rule;
    // Where set, the rows are classified into layers, each written to its own file.
    const RowClassifier* classify = nullptr;
    // Borrowed descriptors; enlarge_to_layer_bmps keeps their owners alive until the threads are
    // joined.
    std::vector<int> layer_files;
    // One row at 8 bits per channel, as the full raster holds it before its padding.
    std::size_t encoded_row_bytes = 0;
    std::uint32_t band_rows = 0;
    std::uint32_t band_count = 0;
    // This and max_taps are the largest needs over the whole image, so that buffers sized once per
    // thread fit whichever band the queue hands out.
    std::uint32_t max_band_source_rows = 0;
    std::uint32_t max_taps = 0;
    std::size_t plane_stride = 0;
    std::size_t output_plane_stride = 0;

    // With 100 output rows and 48 to a band, the bands are rows 0 to 47, 48 to 95 and 96 to 99;
    // band_end cuts the last one short.
    std::uint32_t band_begin(std::uint32_t band) const { return band * band_rows; }
    std::uint32_t band_end(std::uint32_t band) const {
        return std::min(geometry.height, (band + 1) * band_rows);
    }
    // Takes the band's first output row as the one reaching furthest up, which relies on
    // rows.first never decreasing with y. Source rows are stored relative to this one.
    std::uint32_t source_begin(std::uint32_t band) const { return rows.first[band_begin(band)]; }
    // One past the last source row that the band reads. The tap counts can differ from row to row,
    // so each row's end is looked at instead of trusting the last row's.
    std::uint32_t source_end(std::uint32_t band) const {
        std::uint32_t end = 0;
        for (std::uint32_t y = band_begin(band); y < band_end(band); ++y) {
            end = std::max(end, rows.first[y] + rows.count(y));
        }
        return end;
    }
};

// Column 5 is interior when outputs 15, 16 and 17 each start at source column 2 and take seven
// taps. The test for k below 3 must come first, since k - 3 would wrap around in unsigned
// arithmetic.
bool is_interior_column(const AxisWeights& columns, std::size_t k) {
    for (std::size_t p = 0; p < phases; ++p) {
        const std::size_t x = k * phases + p;
        if (k < 3 || columns.first[x] != k - 3 || columns.count(x) != interior_taps) {
            return false;
        }
    }
    return true;
}

void plan_interior(BandPlan& plan, std::size_t source_width) {
    plan.phase_weights.assign(phases * interior_taps * source_width, 0.0f);
    for (std::size_t k = 0; k < source_width; ++k) {
        if (!is_interior_column(plan.columns, k)) {
            continue;
        }
        // A gap since the last run, or no run yet, opens an empty one that the increment below
        // extends to hold k. If columns 3 to 6 qualify, the result is the single run {3, 7}.
        if (plan.interior_runs.empty() || plan.interior_runs.back().end != k) {
            plan.interior_runs.push_back({k, k});
        }
        ++plan.interior_runs.back().end;
        for (std::size_t p = 0; p < phases; ++p) {
            const float* weights = plan.columns.of(k * phases + p);
            for (std::size_t t = 0; t < interior_taps; ++t) {
                // Puts the weights of neighbouring columns for one phase and tap side by side, so
                // that the kernel can load a vector of them at once. For width 100, phase 1, tap 2
                // and column 5 the index is (7 + 2) * 100 + 5 = 905. Columns that are not interior
                // keep zeros and are in no run.
                plan.phase_weights[(p * interior_taps + t) * source_width + k] = weights[t];
            }
        }
    }
}

// Bands are sized by the rows' filtered bytes, whatever the file keeps of them: the work and
// the buffers are the same.
void plan_bands(BandPlan& plan) {
    // At least 1, because it is a divisor below.
    const std::size_t stride = std::max<std::size_t>(plan.encoded_row_bytes, 1);
    // For rows of 9000 bytes the cap allows 3728 rows, clamped to 48, and the target gives 233, so
    // a band has 233 rows. For rows of 1200000 bytes the cap allows only 27 and the target 1, so
    // it has 27. The lower clamp bound keeps room for one full vertical group even where that
    // exceeds the cap.
    const std::size_t fewest_rows =
        std::clamp<std::size_t>(band_cap_bytes / stride, rows_together, minimum_band_rows);
    const std::size_t rows = std::max(fewest_rows, band_target_bytes / stride);
    // The height must not be zero here, or the next line would divide by zero; both callers return
    // before planning when the raster is empty.
    plan.band_rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows, plan.geometry.height));
    plan.band_count = (plan.geometry.height + plan.band_rows - 1) / plan.band_rows;
    for (std::uint32_t band = 0; band < plan.band_count; ++band) {
        plan.max_band_source_rows =
            std::max(plan.max_band_source_rows, plan.source_end(band) - plan.source_begin(band));
    }
    for (std::uint32_t y = 0; y < plan.geometry.height; ++y) {
        plan.max_taps = std::max(plan.max_taps, plan.rows.count(y));
    }
}

// The order matters: the interior columns are read from the column weights, and the band sizes
// from the geometry, the row weights and the encoded row size. A layered run adds its classifier
// and files to the finished plan.
BandPlan make_plan(const Image& source, const BmpGeometry& geometry, RasterKind kind,
                   std::uint32_t factor, const BilevelRule& rule) {
    BandPlan plan;
    plan.source = &source;
    plan.channels = source.channels();
    plan.convert = row_converter_for(source.layout());
    plan.geometry = geometry;
    plan.kind = kind;
    plan.rule = rule;
    plan.encoded_row_bytes = std::size_t{geometry.width} * bmp_bytes_per_pixel(source.layout());
    plan.rows = lanczos3_weights(source.height(), geometry.height);
    plan.columns = lanczos3_weights(source.width(), geometry.width);
    // The strides are padded because the kernels work in whole vectors; the padding belongs to
    // each plane, so a vector that runs past the last pixel stays inside the buffer.
    plan.plane_stride = round_up(source.width(), kernel_lane_padding);
    plan.output_plane_stride = round_up(geometry.width, kernel_lane_padding);
    if (factor == phases) {
        plan_interior(plan, source.width());
    }
    plan_bands(plan);
    return plan;
}

// One thread's reused buffers and the band steps that use them.
class BandWorker {
  public:
    // Makes one allocation and cuts it up in this order: source rows, vertical rows, one
    // horizontal row, ink limits, band, white bytes. The four-byte types come before the bytes, so
    // each part starts aligned without gaps. The pointers set here point into memory_, so moving
    // the worker out must not change that buffer's address.
    static Result<BandWorker> create(const BandPlan& plan) {
        BandWorker worker(plan);
        const std::size_t source_floats =
            std::size_t{plan.max_band_source_rows} * plan.channels * plan.plane_stride;
        const std::size_t vertical_floats = rows_together * plan.channels * plan.plane_stride;
        const std::size_t horizontal_floats = plan.channels * plan.output_plane_stride;
        // Each layer has a full band of its own; a raster without layers counts as one.
        const std::size_t layers = std::max<std::size_t>(plan.layer_files.size(), 1);
        const std::size_t band_bytes =
            layers * plan.band_rows * plan.geometry.row_stride + encode_slack_bytes;
        // A layered raster keeps each row's classes after its white bytes.
        const std::size_t white_bytes = plan.kind != RasterKind::bilevel ? 0
                                        : plan.classify != nullptr
                                            ? 2 * (plan.output_plane_stride + 8)
                                            : plan.output_plane_stride + 8;
        // Without a background this part has no bytes, and limits_ then points at the start of the
        // band; encode touches limits_ only when there is a background.
        const std::size_t limit_bytes =
            plan.rule.background != nullptr ? plan.output_plane_stride * sizeof(std::int32_t) : 0;
        worker.memory_ = LUMIPLOT_TRY(PageBuffer::allocate(
            (source_floats + vertical_floats + horizontal_floats) * sizeof(float) + limit_bytes +
            band_bytes + white_bytes));
        auto* floats = static_cast<float*>(worker.memory_.data());
        worker.source_rows_ = floats;
        worker.vertical_ = floats + source_floats;
        worker.horizontal_ = worker.vertical_ + vertical_floats;
        worker.limits_ = reinterpret_cast<std::int32_t*>(worker.horizontal_ + horizontal_floats);
        worker.band_ = reinterpret_cast<std::uint8_t*>(worker.limits_) + limit_bytes;
        worker.white_ = worker.band_ + band_bytes;
        // One block of max_taps pointers for each row filled together, so that the rows of a group
        // do not overwrite each other's lists.
        worker.tap_rows_.resize(std::size_t{rows_together} * plan.max_taps);
        for (int c = 0; c < plan.channels; ++c) {
            for (std::uint32_t row = 0; row < rows_together; ++row) {
                // Planes lie channel after channel within a row: with three channels, channel 1 of
                // row 2 is plane 7.
                worker.vertical_planes_[row][c] =
                    worker.vertical_ + (row * plan.channels + c) * plan.plane_stride;
            }
            worker.horizontal_planes_[c] = worker.horizontal_ + c * plan.output_plane_stride;
        }
        return worker;
    }

    // Takes one band from source samples to the file and returns the write's result. The buffers
    // are overwritten by the next band, so the write has to finish before this returns. With a
    // classifier, fd is not used.
    Status run_band(std::uint32_t band, int fd, EnlargeTimings* timings) {
        const std::uint32_t begin = plan_->band_begin(band);
        const std::uint32_t end = plan_->band_end(band);
        const std::uint32_t source_begin = plan_->source_begin(band);
        StageClock clock(timings != nullptr);
        EnlargeTimings spent;
        convert_source_rows(source_begin, plan_->source_end(band));
        spent.convert_seconds += clock.lap();

        // Bottom row first: the file stores rows bottom-up, and each row's encoder may spill
        // past its end into the row that is encoded next.
        for (std::uint32_t group_end = end; group_end > begin;) {
            // The groups are counted from the band's bottom, so a short one comes last, at the
            // top: a band of 50 rows takes 47 to 49 first and ends with 0 and 1.
            const std::uint32_t group_begin =
                group_end - std::min(rows_together, group_end - begin);
            vertical_pass(group_begin, group_end, source_begin);
            spent.vertical_seconds += clock.lap();
            for (std::uint32_t y = group_end; y-- > group_begin;) {
                horizontal_pass(vertical_planes_[y - group_begin]);
                spent.horizontal_seconds += clock.lap();
                // For a band of rows 48 to 95, row 95 goes to the start of the buffer and row 48
                // to 47 strides in, which is their order in the file.
                encode(y, band_ + std::size_t{end - 1 - y} * plan_->geometry.row_stride);
                spent.encode_seconds += clock.lap();
            }
            group_end = group_begin;
        }
        const std::size_t bytes = std::size_t{end - begin} * plan_->geometry.row_stride;
        // Starts out as success, which lets the layer loop begin; the loop ends at the first layer
        // whose write fails.
        Status written;
        if (plan_->classify != nullptr) {
            for (std::size_t layer = 0; layer < plan_->layer_files.size() && written; ++layer) {
                written =
                    write_all_at(plan_->layer_files[layer], {band_ + layer * layer_bytes(), bytes},
                                 plan_->geometry.row_offset(end - 1));
            }
        } else {
            // The band's last row has the lowest offset in the file, so the whole band is one
            // contiguous write from there. Giving the offset with the write spares the threads a
            // shared file position.
            written = write_all_at(fd, {band_, bytes}, plan_->geometry.row_offset(end - 1));
        }
        spent.write_seconds += clock.lap();
        if (timings != nullptr) {
            add(*timings, spent);
        }
        return written;
    }

  private:
    explicit BandWorker(const BandPlan& plan) : plan_(&plan) {}

    float* source_row(std::uint32_t index) {
        return source_rows_ + std::size_t{index} * plan_->channels * plan_->plane_stride;
    }

    void convert_source_rows(std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t y = begin; y < end; ++y) {
            plan_->convert(*plan_->source, y, source_row(y - begin), plan_->plane_stride);
        }
    }

    // Output rows begin .. end - 1 into the vertical buffer's rows 0 .. end - begin - 1.
    void vertical_pass(std::uint32_t begin, std::uint32_t end, std::uint32_t source_begin) {
        VerticalTaps outputs[rows_together];
        const std::size_t row_floats = plan_->channels * plan_->plane_stride;
        for (std::uint32_t y = begin; y < end; ++y) {
            const std::uint32_t row = y - begin;
            const float** tap_rows = tap_rows_.data() + std::size_t{row} * plan_->max_taps;
            const std::uint32_t taps = plan_->rows.count(y);
            for (std::uint32_t t = 0; t < taps; ++t) {
                // The row number is formed before source_begin is taken off, so the unsigned index
                // stays at zero or above for every row of the band.
                tap_rows[t] = source_row(plan_->rows.first[y] + t - source_begin);
            }
            outputs[row] = {tap_rows, plan_->rows.of(y), taps, vertical_ + row * row_floats};
        }
        // The channels' planes are adjacent within each row, so one call filters them all. The
        // length is a multiple of the kernel's padding because plane_stride is.
        vertical_rows(outputs, end - begin, row_floats);
    }

    // Outputs next to the image's edges, or wherever the taps are not the regular seven,
    // summed one by one as the reference does.
    void horizontal_outputs(const float* const* vertical_planes, std::size_t x_begin,
                            std::size_t x_end) {
        const AxisWeights& columns = plan_->columns;
        for (std::size_t x = x_begin; x < x_end; ++x) {
            const float* weights = columns.of(x);
            const std::uint32_t first = columns.first[x];
            for (int c = 0; c < plan_->channels; ++c) {
                const float* in = vertical_planes[c];
                float sum = 0.0f;
                for (std::uint32_t tap = 0; tap < columns.count(x); ++tap) {
                    sum += in[first + tap] * weights[tap];
                }
                horizontal_planes_[c][x] = sum;
            }
        }
    }

    // Goes left to right, with x as the first output not yet filled. Plain sums cover the outputs
    // before each run and after the last one, and the kernel those inside.
    void horizontal_pass(const float* const* vertical_planes) {
        std::size_t x = 0;
        for (const ColumnRun& run : plan_->interior_runs) {
            horizontal_outputs(vertical_planes, x, run.begin * phases);
            const std::size_t done = horizontal_interior(
                vertical_planes, horizontal_planes_, plan_->channels, plan_->phase_weights.data(),
                plan_->source->width(), run.begin, run.end);
            // The kernel may stop short of the run's end. If it did columns 3 to 90, x becomes
            // 273, and the next plain call picks up the columns it left.
            x = done * phases;
        }
        horizontal_outputs(vertical_planes, x, plan_->geometry.width);
    }

    // Uses the plan's rows per band, not this band's own count, so that the layers keep the same
    // spacing in a shorter last band.
    std::size_t layer_bytes() const {
        return std::size_t{plan_->band_rows} * plan_->geometry.row_stride;
    }

    // One row into every layer's band: classified once, then a bit a pixel for each layer.
    void encode_layers(std::uint8_t* out) {
        const std::uint32_t width = plan_->geometry.width;
        // The classes start after the white bytes and their eight spare ones, so packing a layer
        // cannot disturb the classes that the next layer still needs.
        std::uint8_t* classes = white_ + plan_->output_plane_stride + 8;
        (*plan_->classify)(horizontal_planes_, width, classes);
        for (std::size_t layer = 0; layer < plan_->layer_files.size(); ++layer) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // A pixel of class 2 is black in layers 0, 1 and 2 and white from layer 3 on; 255
                // needs its own test, as it would otherwise count as ink in every layer.
                white_[x] = classes[x] != 255 && classes[x] >= layer ? 0 : 1;
            }
            pack_bilevel_row(white_, width, out + layer * layer_bytes(),
                             plan_->geometry.row_stride);
        }
    }

    void encode(std::uint32_t y, std::uint8_t* out) {
        const PixelLayout layout = plan_->source->layout();
        const std::uint32_t width = plan_->geometry.width;
        if (plan_->classify != nullptr) {
            encode_layers(out);
            return;
        }
        if (plan_->kind == RasterKind::bilevel) {
            // A copy, because the plan is shared: the limits written below belong to this thread
            // and change with every row.
            BilevelCut cut = plan_->rule.cut;
            if (const LocalBackground* background = plan_->rule.background) {
                background->ink_limits(y, plan_->rule.threshold, limits_);
                cut.local_ink_up_to = limits_;
            }
            threshold_planar_row(horizontal_planes_, layout, width, white_, cut);
            pack_bilevel_row(white_, width, out, plan_->geometry.row_stride);
            return;
        }
        encode_planar_row(horizontal_planes_, layout, width, out);
        // Cleared after encoding, since the encoder may have spilled into the padding and the
        // buffer still holds earlier bands. A row of 15 bytes with a stride of 16 has one byte to
        // clear.
        std::memset(out + plan_->encoded_row_bytes, 0,
                    plan_->geometry.row_stride - plan_->encoded_row_bytes);
    }

    const BandPlan* plan_;
    // Owns the memory that the pointers below divide among themselves.
    PageBuffer memory_;
    float* source_rows_ = nullptr;
    float* vertical_ = nullptr;
    float* horizontal_ = nullptr;
    std::int32_t* limits_ = nullptr;  // each pixel's ink limit, where the cut follows the paper
    std::uint8_t* band_ = nullptr;
    std::uint8_t* white_ = nullptr;  // a bilevel row before packing: 1 for white, 0 for black
    float* vertical_planes_[rows_together][4] = {};
    float* horizontal_planes_[4] = {};
    std::vector<const float*> tap_rows_;
};

// Hands out bands to the workers and keeps the first failure; a stop counts as one.
class BandQueue {
  public:
    // The progress callback is held by reference and must outlive the queue.
    BandQueue(std::uint32_t band_count, std::stop_token stop, const EnlargeProgress& progress)
        : band_count_(band_count), stop_(std::move(stop)), progress_(progress) {}

    // Each call takes a different number, so no band is done twice; relaxed order is enough
    // because the counter guards no other data. Once the bands run out the counter keeps rising,
    // and callers just get false. With four bands, progress hears 0, 0.25, 0.5 and 0.75, possibly
    // out of order.
    bool next(std::uint32_t& band) {
        if (stop_.stop_requested()) {
            // Several workers may see the same stop; fail keeps only the first message, so an
            // earlier error is not replaced by this one.
            fail("stopped");
        }
        if (failed_.load(std::memory_order_relaxed)) {
            return false;
        }
        band = next_.fetch_add(1, std::memory_order_relaxed);
        if (band < band_count_ && progress_) {
            progress_(static_cast<double>(band) / band_count_);
        }
        return band < band_count_;
    }

    void fail(std::string message) {
        const std::lock_guard lock(mutex_);
        if (!failed_.exchange(true)) {
            error_ = std::move(message);
        }
    }

    void add_timings(const EnlargeTimings& timings) {
        const std::lock_guard lock(mutex_);
        add(total_, timings);
    }

    // Reads the message without the lock, and the flag is set just before the message is stored,
    // so this may be called only after the workers are joined. The same goes for timings.
    Status status() const {
        if (failed_) {
            return failure(error_);
        }
        return {};
    }
    const EnlargeTimings& timings() const { return total_; }

  private:
    std::uint32_t band_count_;
    const std::stop_token stop_;  // read by every worker; stop_requested is thread-safe
    const EnlargeProgress& progress_;
    std::atomic<std::uint32_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string error_;
    EnlargeTimings total_;
};

// The body of every thread, the calling one included. Allocation failures are turned into a queue
// failure here, because an exception leaving a helper thread would end the program. After a
// failure the other workers finish the band they hold and stop at their next request.
void work_on_bands(const BandPlan& plan, int fd, BandQueue& queue, bool timed) {
    try {
        auto worker = BandWorker::create(plan);
        if (!worker) {
            queue.fail(worker.error());
            return;
        }
        EnlargeTimings timings;
        for (std::uint32_t band = 0; queue.next(band);) {
            if (const Status written = worker->run_band(band, fd, timed ? &timings : nullptr);
                !written) {
                queue.fail(written.error());
                return;
            }
        }
        queue.add_timings(timings);
    } catch (const std::bad_alloc&) {
        queue.fail("out of memory");
    }
}

// Runs the bands on this thread and one more per core; fewer when threads cannot be started.
// One more than the cores: the scheduler shares the cores by thread, and in the window the page
// and its compositor take one while the image is enlarged. With a thread per core, both band
// threads were kept on the other core, and the enlargement took twice as long; alone, as in
// lumiplot-trace, the spare thread costs nothing measurable.
unsigned run_bands(const BandPlan& plan, int fd, BandQueue& queue, bool timed) {
    // Counts this thread too, and no more threads than bands: four cores and ten bands give five
    // threads, of which four are helpers; two bands give two.
    const unsigned wanted = std::min<unsigned>(usable_cores() + 1, plan.band_count);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work_on_bands, std::cref(plan), fd, std::ref(queue), timed);
        } catch (const std::system_error&) {
            // Not a failure: bands are taken from the queue, not assigned, so the threads already
            // running do them all.
            break;
        }
    }
    work_on_bands(plan, fd, queue, timed);
    // The helpers hold references to the caller's plan and queue, so all must end before this
    // returns; it also makes the queue's status and timings readable.
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return static_cast<unsigned>(helpers.size()) + 1;
}

}  // namespace

// The factor must be at least 1, as it is a divisor. The test comes before the products so that
// they cannot wrap: for a factor of 3 the largest side is 1431655765.
Result<BmpGeometry> enlarged_bmp_geometry(const Image& source, RasterKind kind,
                                          std::uint32_t factor) {
    const std::uint32_t largest_side = UINT32_MAX / factor;
    if (source.width() > largest_side || source.height() > largest_side) {
        return failure("The Image's dimensions are either too small or too large");
    }
    const std::uint32_t width = source.width() * factor;
    const std::uint32_t height = source.height() * factor;
    if (kind == RasterKind::bilevel) {
        return bilevel_bmp_geometry(width, height, source.layout());
    }
    return bmp_geometry(width, height, source.layout());
}

Status enlarge_to_bmp(const Image& source, const std::string& path, RasterKind kind,
                      EnlargeTimings* timings, std::stop_token stop,
                      const EnlargeProgress& progress, std::uint32_t factor,
                      const BilevelRule& rule) {
    // Worked out before the file is created, so an image too large for the format leaves the path
    // untouched.
    const BmpGeometry geometry = LUMIPLOT_TRY(enlarged_bmp_geometry(source, kind, factor));
    StageClock clock(timings != nullptr);
    const UniqueFd file = LUMIPLOT_TRY(create_output_file(path));
    LUMIPLOT_CHECK(write_all(file.get(), bmp_header(geometry)));
    const double header_seconds = clock.lap();
    // An empty raster is complete with its header. The timings are left as the caller passed them,
    // and progress is not called.
    if (geometry.width == 0 || geometry.height == 0) {
        return {};
    }
    BandPlan plan;
    try {
        plan = make_plan(source, geometry, kind, factor, rule);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
    BandQueue queue(plan.band_count, std::move(stop), progress);
    const unsigned threads = run_bands(plan, file.get(), queue, timings != nullptr);
    if (timings != nullptr) {
        *timings = queue.timings();
        // Added after the totals are copied in, since that assignment would overwrite it. All of
        // this is filled in even when the run failed.
        timings->write_seconds += header_seconds;
        timings->threads = threads;
    }
    LUMIPLOT_CHECK(queue.status());
    // Reached only on success, so a progress of 1 means that every band has been written.
    if (progress) {
        progress(1.0);
    }
    return {};
}

Status enlarge_to_layer_bmps(const Image& source, const std::vector<std::string>& paths,
                             const RowClassifier& classify, std::uint32_t factor,
                             std::stop_token stop, const EnlargeProgress& progress) {
    const BmpGeometry geometry =
        LUMIPLOT_TRY(enlarged_bmp_geometry(source, RasterKind::bilevel, factor));
    // Keeps every layer's file open until the threads are done. If one cannot be created, those
    // before it remain with only their header.
    std::vector<UniqueFd> files;
    const std::vector<std::uint8_t> header = bmp_header(geometry);
    for (const std::string& path : paths) {
        files.push_back(LUMIPLOT_TRY(create_output_file(path)));
        LUMIPLOT_CHECK(write_all(files.back().get(), header));
    }
    if (geometry.width == 0 || geometry.height == 0 || paths.empty()) {
        return {};
    }
    BandPlan plan;
    try {
        // The empty rule is never consulted, because encode turns to the classifier first; having
        // no background, it also reserves no room for ink limits.
        plan = make_plan(source, geometry, RasterKind::bilevel, factor, {});
        // The classifier and the files must be in place before the threads start: each worker
        // sizes its band and class buffers from them.
        plan.classify = &classify;
        for (const UniqueFd& file : files) {
            plan.layer_files.push_back(file.get());
        }
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
    BandQueue queue(plan.band_count, std::move(stop), progress);
    // No single descriptor applies, since run_band writes each layer to its own file.
    run_bands(plan, -1, queue, false);
    LUMIPLOT_CHECK(queue.status());
    if (progress) {
        progress(1.0);
    }
    return {};
}

}  // namespace lumiplot
