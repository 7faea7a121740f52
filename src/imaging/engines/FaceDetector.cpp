#include "imaging/engines/FaceDetector.h"
#include "imaging/engines/HaarCascade.h"
#include "imaging/engines/LbpCascade.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Neighbour counts a cascade hit needs. High enough that text, icons and
// window chrome in a screenshot do not pass for faces.
constexpr int kFrontalNeighbours = 8;
constexpr int kSecondNeighbours = 6;
constexpr int kEyeNeighbours = 4;
constexpr int kSmileNeighbours = 18;
constexpr double kScaleStep = 1.2;
// Heads in profile gather their hits only at finer steps.
constexpr double kProfileScaleStep = 1.1;
// The profile cascade, the costliest of all, searches for heads under
// kShrunkProfileBelow px in the photograph shrunk by this much: such a head
// still gathers two or three times the hits it needs, for less than two
// thirds of the work. Larger heads are few windows and are searched as found.
constexpr double kProfileShrink = 1.5;
constexpr int kShrunkProfileBelow = 100;
// The frontal cascade's window side, and the smallest face searched: the
// window at the third scale step.
constexpr int kFrontalWindow = 20;
constexpr int kSmallestSearchedFace = 29;
// A drawn face: this share of its inner pixels or more has a curvature (sum
// over the colour channels of the discrete Laplacian) of at most this.
constexpr int kSmoothCurvature = 3;
constexpr double kDrawnSmoothShare = 0.25;
// A photographed face: at least this share of its inner pixels is grey or of
// a skin hue (red to orange) without strong saturation.
constexpr double kSkinShare = 0.5;
// A drawn face: this share of its inner pixels or more lies within
// kFillSpread grey levels of one value.
constexpr int kFillSpread = 6;
constexpr double kFillShare = 0.35;
constexpr double kGreySaturation = 0.2;
constexpr int kSkinHueMax = 50;
constexpr int kSkinHueMin = 335;
constexpr double kSkinSaturationMax = 0.68;
// Eyes and mouth are searched in the face scaled to at least this width.
constexpr int kLandmarkFaceWidth = 160;
// How a cascade groups the windows it accepts into faces.
constexpr double kGroupEps = 0.2;
// The second detector's smallest face: 1 % of the shot's shorter side, never
// below this.
constexpr int kSmallestFeature = 24;
// A split search has at most this many parts, each of about this many
// window positions: a window of the Haar frontal cascade costs about a
// quarter of one of the profile or LBP cascades.
constexpr int kMaxSearchParts = 8;
constexpr double kFrontalPartWindows = 400000;
constexpr double kSecondPartWindows = 100000;

// A grey view of the image over `holder`; empty, with "empty image" as the
// error, when there is nothing to search.
cv::Mat grayMat(const QImage& image, QImage* holder, QString* error)
{
    *holder = image.convertToFormat(QImage::Format_Grayscale8);
    if (holder->isNull()) {
        if (error)
            *error = QStringLiteral("empty image");
        return {};
    }
    return cv::Mat(holder->height(), holder->width(), CV_8UC1, const_cast<uchar*>(holder->constBits()),
                   size_t(holder->bytesPerLine()));
}

QRectF toBottomLeft(const cv::Rect& r, int height)
{
    return QRectF(r.x, height - r.y - r.height, r.width, r.height);
}

// The cascades gather hits on several threads, in an order that changes
// from run to run; sorted, the same image gives the same faces in the same order.
void sortRects(std::vector<cv::Rect>* rects, std::vector<int>* neighbours = nullptr)
{
    std::vector<size_t> order(rects->size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto key = [&](size_t i) {
        const cv::Rect& r = (*rects)[i];
        return std::make_tuple(r.y, r.x, r.width, r.height);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    std::vector<cv::Rect> sorted;
    std::vector<int> sortedNeighbours;
    for (size_t i : order) {
        sorted.push_back((*rects)[i]);
        if (neighbours && i < neighbours->size())
            sortedNeighbours.push_back((*neighbours)[i]);
    }
    *rects = std::move(sorted);
    if (neighbours)
        *neighbours = std::move(sortedNeighbours);
}

// How a photograph's grey levels look in a part of it: spread over at least
// kPhotoLevels levels of 8 steps, each holding kLevelShare of the part; and
// grainy: under kGrainSmoothShare of its inner pixels lie within
// kFlatCurvature of their four neighbours' mean (times 4). Photographs
// measure 10 % or less in their most grainy part, colour emoji 25 % or more.
constexpr int kLevels = 32;
constexpr double kLevelShare = 0.02;
constexpr int kPhotoLevels = 8;
constexpr int kFlatCurvature = 2;
constexpr double kGrainSmoothShare = 0.18;

bool spreadLikePhoto(const cv::Mat& gray, const cv::Rect& part)
{
    int histogram[kLevels] = {};
    for (int y = part.y; y < part.y + part.height; ++y) {
        const uchar* line = gray.ptr<uchar>(y);
        for (int x = part.x; x < part.x + part.width; ++x)
            ++histogram[line[x] * kLevels / 256];
    }
    int levels = 0;
    for (int count : histogram)
        levels += count >= kLevelShare * part.area();
    return levels >= kPhotoLevels;
}

bool grainy(const cv::Mat& gray, const cv::Rect& part)
{
    if (part.width < 3 || part.height < 3)
        return false;
    int smooth = 0;
    for (int y = part.y + 1; y < part.y + part.height - 1; ++y) {
        const uchar* above = gray.ptr<uchar>(y - 1);
        const uchar* line = gray.ptr<uchar>(y);
        const uchar* below = gray.ptr<uchar>(y + 1);
        for (int x = part.x + 1; x < part.x + part.width - 1; ++x)
            smooth += std::abs(4 * line[x] - line[x - 1] - line[x + 1] - above[x] - below[x]) <= kFlatCurvature;
    }
    return smooth < kGrainSmoothShare * (part.width - 2) * (part.height - 2);
}

// Small photographs (avatars of 28 px and up beside a name) fill no whole
// block where they lie, and the flat interface around them hides their
// grain in every block. A window of 16 px at 4 px steps lies wholly inside
// the inner square of a round one; each window whose 4 px cells all show
// some change (flat interface never does) is tested as a photograph, and
// touching windows are one picture. A picture set apart from its
// surroundings, in a ring of mostly flat cells, is one of its own; within a
// larger photograph it is a part of it. The pictures set apart, in raster
// order.
std::vector<cv::Rect> pictureWindows(const cv::Mat& gray)
{
    constexpr int kCell = 4;
    constexpr int kWindowCells = 4;
    const int cols = gray.cols / kCell;
    const int rows = gray.rows / kCell;
    if (cols < kWindowCells || rows < kWindowCells)
        return {};
    // Sums of the cells that change, for any window's count at once.
    std::vector<int> changing(size_t(cols + 1) * size_t(rows + 1), 0);
    auto at = [cols](int cx, int cy) { return size_t(cy) * size_t(cols + 1) + size_t(cx); };
    for (int cy = 0; cy < rows; ++cy) {
        int rowSum = 0;
        for (int cx = 0; cx < cols; ++cx) {
            uchar low = 255, high = 0;
            for (int y = cy * kCell; y < (cy + 1) * kCell; ++y) {
                const uchar* line = gray.ptr<uchar>(y) + cx * kCell;
                for (int x = 0; x < kCell; ++x) {
                    low = std::min(low, line[x]);
                    high = std::max(high, line[x]);
                }
            }
            rowSum += high - low > kFlatCurvature;
            changing[at(cx + 1, cy + 1)] = changing[at(cx + 1, cy)] + rowSum;
        }
    }
    std::vector<cv::Rect> pictures;
    for (int cy = 0; cy + kWindowCells <= rows; ++cy) {
        for (int cx = 0; cx + kWindowCells <= cols; ++cx) {
            const int count = changing[at(cx + kWindowCells, cy + kWindowCells)] - changing[at(cx, cy + kWindowCells)]
                - changing[at(cx + kWindowCells, cy)] + changing[at(cx, cy)];
            if (count < kWindowCells * kWindowCells)
                continue;
            cv::Rect window(cx * kCell, cy * kCell, kWindowCells * kCell, kWindowCells * kCell);
            if (!spreadLikePhoto(gray, window) || !grainy(gray, window))
                continue;
            // Joins every picture it touches.
            const cv::Rect reach(window.x - 1, window.y - 1, window.width + 2, window.height + 2);
            for (auto it = pictures.begin(); it != pictures.end();) {
                if ((*it & reach).area() > 0) {
                    window |= *it;
                    it = pictures.erase(it);
                } else {
                    ++it;
                }
            }
            pictures.push_back(window);
        }
    }
    constexpr int kRingCells = 2;
    constexpr double kRingChangingShare = 0.5;
    auto changingIn = [&](int x0, int y0, int x1, int y1) { // cells [x0, x1) x [y0, y1)
        return changing[at(x1, y1)] - changing[at(x0, y1)] - changing[at(x1, y0)] + changing[at(x0, y0)];
    };
    pictures.erase(std::remove_if(pictures.begin(), pictures.end(),
                                  [&](const cv::Rect& r) {
                                      const int x0 = r.x / kCell, y0 = r.y / kCell;
                                      const int x1 = (r.x + r.width) / kCell, y1 = (r.y + r.height) / kCell;
                                      const int gx0 = std::max(0, x0 - kRingCells), gy0 = std::max(0, y0 - kRingCells);
                                      const int gx1 = std::min(cols, x1 + kRingCells), gy1 = std::min(rows, y1 + kRingCells);
                                      const int ring = (gx1 - gx0) * (gy1 - gy0) - (x1 - x0) * (y1 - y0);
                                      const int ringChanging = changingIn(gx0, gy0, gx1, gy1) - changingIn(x0, y0, x1, y1);
                                      return ring > 0 && ringChanging > kRingChangingShare * ring;
                                  }),
                   pictures.end());
    std::sort(pictures.begin(), pictures.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return pictures;
}

// Where a photograph may be: the bounding box, grown by a block, of the
// blocks whose grey levels spread as a photograph's do. Text and flat user
// interface are a background, ink and a thin seam of antialiasing, which no
// face can hide in; searching only the rest spares a text-heavy shot most of
// the cascades' work. Drawn pictures (emoji, icons) spread their levels too,
// but in smooth gradients: a photograph shows grain in some block at least
// (not asked of an upscaled image, whose grain is smoothed away). Empty when
// there is none.
cv::Rect photographicArea(const cv::Mat& gray, bool needGrain)
{
    constexpr int kBlock = 32;
    cv::Rect area;
    bool grain = false;
    for (int by = 0; by < gray.rows; by += kBlock) {
        for (int bx = 0; bx < gray.cols; bx += kBlock) {
            const cv::Rect block = cv::Rect(bx, by, kBlock, kBlock) & cv::Rect(0, 0, gray.cols, gray.rows);
            if (!spreadLikePhoto(gray, block))
                continue;
            area = area.area() ? (area | block) : block;
            if (!grain && needGrain)
                grain = grainy(gray, block);
        }
    }
    if (area.area() == 0 || (needGrain && !grain))
        return {};
    return cv::Rect(area.x - kBlock, area.y - kBlock, area.width + 2 * kBlock, area.height + 2 * kBlock)
        & cv::Rect(0, 0, gray.cols, gray.rows);
}

// The window sizes, from `first` to `last`, of one band of a cascade's scales.
struct SizeBand {
    cv::Size first;
    cv::Size last; // empty: no limit
};

// The scales a cascade of `window` visits over an image of `image` size for
// windows from `minSize` to `maxSize` (empty: no limit), stepped as the
// cascade steps them, in bands of about `partWindows` window positions each.
// Each band runs from its first scale's window to its last one's, so that
// every scale falls in exactly one band; the first band starts at
// `minSize`, the last ends at `maxSize`. One band when the search is small.
std::vector<SizeBand> sizeBands(cv::Size window, double step, cv::Size image, cv::Size minSize, cv::Size maxSize,
                                double partWindows)
{
    const cv::Size largest = maxSize.width > 0 && maxSize.height > 0 ? maxSize : image;
    std::vector<cv::Size> windows;
    std::vector<double> positions;
    double total = 0.0;
    for (double factor = 1;; factor *= step) {
        const cv::Size w(cvRound(window.width * factor), cvRound(window.height * factor));
        const cv::Size span(cvRound(image.width / factor) - window.width, cvRound(image.height / factor) - window.height);
        if (span.width <= 0 || span.height <= 0 || w.width > largest.width || w.height > largest.height)
            break;
        if (w.width < minSize.width || w.height < minSize.height)
            continue;
        // Below twice its size the cascade steps two pixels at a time.
        const double stride = factor < 2.0 ? 2.0 : 1.0;
        const double here = double(span.width) * span.height / (stride * stride);
        total += here;
        if (!windows.empty() && w == windows.back()) {
            positions.back() += here; // one window size, one band
            continue;
        }
        windows.push_back(w);
        positions.push_back(here);
    }
    const int parts = int(std::min<double>({double(kMaxSearchParts), double(windows.size()),
                                             std::ceil(total / partWindows)}));
    if (parts <= 1)
        return {{minSize, maxSize}};
    std::vector<SizeBand> bands;
    double done = 0.0;
    for (size_t first = 0; first < windows.size();) {
        size_t last = first;
        done += positions[first];
        const double target = total * double(bands.size() + 1) / parts;
        while (last + 1 < windows.size() && (int(bands.size()) == parts - 1 || done + positions[last + 1] / 2 <= target))
            done += positions[++last];
        bands.push_back({first == 0 ? minSize : windows[first], last + 1 == windows.size() ? maxSize : windows[last]});
        first = last + 1;
    }
    return bands;
}

// The windows `cascade` accepts in `band` over `area` of `gray`, not yet
// grouped: in the area's pixels. `kernel`, when given, finds the same
// windows as `cascade` for a fraction of the work.
void acceptedWindowsIn(cv::CascadeClassifier& cascade, const CascadeKernel* kernel, const cv::Mat& gray,
                       const cv::Rect& area, double step, const SizeBand& band, FaceSearchPart* part)
{
    part->windows.clear();
    part->origin = QPoint(area.x, area.y);
    if (area.width < band.first.width || area.height < band.first.height)
        return;
    std::vector<cv::Rect> rects;
    if (kernel)
        kernel->detect(gray(area), &rects, step, band.first, band.last);
    else
        cascade.detectMultiScale(gray(area), rects, step, 0, 0, band.first, band.last);
    for (const cv::Rect& r : rects)
        part->windows.append(QRect(r.x, r.y, r.width, r.height));
}

// The photographic area of `gray`, the grey pixels of `image` (mirrored
// when told), found once for every part of a search that searches the same
// image on another thread at the same time.
cv::Rect sharedPhotographicArea(const QImage& image, const cv::Mat& gray, bool needGrain, bool mirrored = false)
{
    struct Entry {
        qint64 image;
        bool needGrain;
        bool mirrored;
        std::shared_future<cv::Rect> area;
    };
    constexpr size_t kRemembered = 16; // a few images: those of the scans under way
    static std::mutex mutex;
    static std::deque<Entry> remembered;
    std::promise<cv::Rect> finding;
    std::shared_future<cv::Rect> area;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // An image's cache key changes with its pixels and is never reused.
        const auto known = std::find_if(remembered.begin(), remembered.end(), [&](const Entry& e) {
            return e.image == image.cacheKey() && e.needGrain == needGrain && e.mirrored == mirrored;
        });
        if (known != remembered.end())
            return known->area.get();
        area = finding.get_future().share();
        remembered.push_back({image.cacheKey(), needGrain, mirrored, area});
        if (remembered.size() > kRemembered)
            remembered.pop_front();
    }
    finding.set_value(photographicArea(gray, needGrain));
    return area.get();
}

// The same over the photographic area of `gray`, the grey pixels of `image`.
void acceptedWindows(cv::CascadeClassifier& cascade, const CascadeKernel* kernel, const QImage& image,
                     const cv::Mat& gray, bool needGrain, double step, const SizeBand& band, FaceSearchPart* part,
                     bool mirrored = false)
{
    acceptedWindowsIn(cascade, kernel, gray, sharedPhotographicArea(image, gray, needGrain, mirrored), step, band, part);
}

// The faces among the windows that the parts of one search accepted, grouped
// as the cascade groups them (in the searched area's pixels, so that they
// round alike), in pixels of the searched image.
std::vector<cv::Rect> groupedWindows(const QList<FaceSearchPart>& parts, int search, int minNeighbours,
                                     std::vector<int>* neighbours = nullptr)
{
    std::vector<cv::Rect> rects;
    cv::Point origin;
    double shrink = 1.0;
    for (const FaceSearchPart& part : parts) {
        if (part.search != search)
            continue;
        origin = cv::Point(part.origin.x(), part.origin.y());
        shrink = part.shrink;
        for (const QRect& r : part.windows)
            rects.emplace_back(r.x(), r.y(), r.width(), r.height());
    }
    if (neighbours)
        cv::groupRectangles(rects, *neighbours, minNeighbours, kGroupEps);
    else
        cv::groupRectangles(rects, minNeighbours, kGroupEps);
    for (cv::Rect& r : rects) {
        if (shrink != 1.0)
            r = cv::Rect(cvRound(r.x * shrink), cvRound(r.y * shrink), cvRound(r.width * shrink),
                         cvRound(r.height * shrink));
        r += origin;
    }
    return rects;
}

bool failedPart(const QList<FaceSearchPart>& parts, QString* error)
{
    for (const FaceSearchPart& part : parts) {
        if (!part.ok) {
            if (error)
                *error = part.error;
            return true;
        }
    }
    return false;
}

// Our kernel for a cascade file's root node; null when it cannot search that cascade.
using KernelReader = std::shared_ptr<const CascadeKernel> (*)(const cv::FileNode& root);

template<class Kernel>
std::shared_ptr<const CascadeKernel> readKernel(const cv::FileNode& root)
{
    auto kernel = std::make_shared<Kernel>();
    if (!kernel->read(root))
        return nullptr;
    return kernel;
}

// Builds `classifier` from a cascade file parsed once per process. Each
// search thread builds classifiers of its own (one is not safe to share
// while it detects), and parsing the file costs more than the building.
// With `readKernel`, `kernel` gets our own kernel for the cascade instead,
// read once per process and shared by every thread (it never changes);
// `classifier` is then built only when the kernel cannot search that cascade.
bool readCascade(cv::CascadeClassifier* classifier, const std::string& path, KernelReader readKernel = nullptr,
                 std::shared_ptr<const CascadeKernel>* kernel = nullptr)
{
    struct Parsed {
        std::mutex mutex;
        cv::FileStorage storage;
        bool kernelRead = false;
        std::shared_ptr<const CascadeKernel> kernel;
    };
    static std::mutex filesMutex;
    static std::map<std::string, std::unique_ptr<Parsed>> files;
    Parsed* parsed = nullptr;
    {
        const std::lock_guard<std::mutex> lock(filesMutex);
        std::unique_ptr<Parsed>& slot = files[path];
        if (!slot)
            slot = std::make_unique<Parsed>();
        parsed = slot.get();
    }
    // Reading a parsed file is not documented to be safe on two threads at once.
    const std::lock_guard<std::mutex> lock(parsed->mutex);
    if (!parsed->storage.isOpened() && !parsed->storage.open(path, cv::FileStorage::READ))
        return false; // tried again next time
    const cv::FileNode root = parsed->storage.getFirstTopLevelNode();
    if (readKernel) {
        if (!parsed->kernelRead) {
            parsed->kernel = readKernel(root);
            parsed->kernelRead = true;
        }
        *kernel = parsed->kernel;
        if (*kernel)
            return true;
    }
    return classifier->read(root);
}

// The window of a cascade that `kernel` holds when there is one, else `cascade`'s.
cv::Size cascadeWindow(const cv::CascadeClassifier& cascade, const std::shared_ptr<const CascadeKernel>& kernel)
{
    return kernel ? kernel->windowSize() : cascade.getOriginalWindowSize();
}

double overlap(const cv::Rect& a, const cv::Rect& b)
{
    const double inter = (a & b).area();
    const double uni = double(a.area()) + double(b.area()) - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// Whether the profile cascade found `head` facing one way and facing the
// other: a find of each search lies on it.
bool foundBothWays(const cv::Rect& head, const std::vector<cv::Rect>& oneWay, const std::vector<cv::Rect>& otherWay)
{
    constexpr double kSameHead = 0.4;
    auto on = [&](const std::vector<cv::Rect>& finds) {
        return std::any_of(finds.begin(), finds.end(), [&](const cv::Rect& f) { return overlap(f, head) > kSameHead; });
    };
    return on(oneWay) && on(otherWay);
}

} // namespace

struct OpenCvFaceDetector::Cascades {
    cv::CascadeClassifier frontal;
    cv::CascadeClassifier lbpFrontal;
    cv::CascadeClassifier profile;
    // Our own kernels for the cascades above, when they can search them.
    std::shared_ptr<const CascadeKernel> frontalKernel;
    std::shared_ptr<const CascadeKernel> profileKernel;
    std::shared_ptr<const CascadeKernel> lbpKernel;
    cv::CascadeClassifier eye;
    cv::CascadeClassifier smile;
    bool loaded[4] = {false, false, false, false}; // by Use
};

OpenCvFaceDetector::OpenCvFaceDetector(const QString& cascadeDir)
    : m_dir(cascadeDir)
    , m_cascades(std::make_unique<Cascades>())
{
}

OpenCvFaceDetector::~OpenCvFaceDetector() = default;

std::unique_ptr<IFaceDetector> OpenCvFaceDetector::newInstance() const
{
    return std::make_unique<OpenCvFaceDetector>(m_dir);
}

bool OpenCvFaceDetector::ensureLoaded(Use use, QString* error)
{
    // Each use loads only its own cascades: a detector that only searches
    // tiles parses none of the others.
    bool& loaded = m_cascades->loaded[int(use)];
    if (loaded)
        return true;
    struct File {
        cv::CascadeClassifier* classifier;
        const char* file;
        KernelReader readKernel = nullptr;
        std::shared_ptr<const CascadeKernel>* kernel = nullptr;
    };
    std::vector<File> files;
    switch (use) {
    case Use::FirstDetector:
        files = {{&m_cascades->frontal, "haarcascades/haarcascade_frontalface_alt2.xml", readKernel<HaarCascade>,
                  &m_cascades->frontalKernel}};
        break;
    case Use::Landmarks:
        files = {{&m_cascades->eye, "haarcascades/haarcascade_eye.xml"},
                 {&m_cascades->smile, "haarcascades/haarcascade_smile.xml"}};
        break;
    case Use::SecondFrontal:
        files = {{&m_cascades->lbpFrontal, "lbpcascades/lbpcascade_frontalface_improved.xml", readKernel<LbpCascade>,
                  &m_cascades->lbpKernel}};
        break;
    case Use::SecondProfile:
        // The Haar profile cascade finds heads in profile that the LBP one misses.
        files = {{&m_cascades->profile, "haarcascades/haarcascade_profileface.xml", readKernel<HaarCascade>,
                  &m_cascades->profileKernel}};
        break;
    }
    for (const File& f : files) {
        const QString path = m_dir + QLatin1Char('/') + QLatin1String(f.file);
        bool ok = false;
        if (QFileInfo::exists(path)) {
            try {
                ok = readCascade(f.classifier, path.toStdString(), f.readKernel, f.kernel);
            } catch (const cv::Exception&) {
                ok = false;
            }
        }
        if (!ok) {
            if (error)
                *error = QStringLiteral("face cascade missing or unreadable: %1").arg(path);
            return false;
        }
    }
    loaded = true;
    return true;
}

int OpenCvFaceDetector::smallestReliableFaceSide() const
{
    // Below twice its window the cascade steps two pixels at a time: too few
    // neighbouring hits for most faces to pass.
    return 2 * kFrontalWindow;
}

namespace {

// Hits of the frontal cascade's two smallest scales (20 and 24 px) almost
// never gather the neighbours a face needs; searching from the third finds
// the same faces for half the work. No band when no size is left to look for.
std::vector<SizeBand> frontalBands(cv::Size window, const QSize& size, int minFaceSide, int maxFaceSide, bool split)
{
    const int minSide = qMax(kSmallestSearchedFace, minFaceSide);
    if (maxFaceSide > 0 && maxFaceSide < minSide)
        return {};
    const cv::Size maxSize = maxFaceSide > 0 ? cv::Size(maxFaceSide, maxFaceSide) : cv::Size();
    return sizeBands(window, kScaleStep, cv::Size(size.width(), size.height()), cv::Size(minSide, minSide), maxSize,
                     split ? kFrontalPartWindows : HUGE_VAL);
}

} // namespace

int OpenCvFaceDetector::faceRectangleParts(const QSize& size, int minFaceSide, int maxFaceSide)
{
    if (!ensureLoaded(Use::FirstDetector, nullptr))
        return 1;
    const cv::Size window = cascadeWindow(m_cascades->frontal, m_cascades->frontalKernel);
    return qMax(1, int(frontalBands(window, size, minFaceSide, maxFaceSide, true).size()));
}

void OpenCvFaceDetector::searchFaceRectanglePart(const QImage& image, int minFaceSide, int maxFaceSide, int part,
                                                 FaceSearchPart* result)
{
    *result = FaceSearchPart();
    if (!ensureLoaded(Use::FirstDetector, &result->error))
        return;
    const cv::Size window = cascadeWindow(m_cascades->frontal, m_cascades->frontalKernel);
    const std::vector<SizeBand> bands = frontalBands(window, image.size(), minFaceSide, maxFaceSide, true);
    if (bands.empty() && part == 0) {
        result->ok = true; // no face size left to look for
        return;
    }
    if (part < 0 || part >= int(bands.size())) {
        result->error = QStringLiteral("no such part of the search");
        return;
    }
    QImage holder;
    const cv::Mat gray = grayMat(image, &holder, &result->error);
    if (gray.empty())
        return;
    try {
        // Tiles come upscaled, and cut to the searchable area of the shot.
        acceptedWindows(m_cascades->frontal, m_cascades->frontalKernel.get(), image, gray, false, kScaleStep,
                        bands[size_t(part)], result);
        result->ok = true;
    } catch (const cv::Exception& e) {
        result->error = QString::fromStdString(e.what());
    }
}

bool OpenCvFaceDetector::groupFaceRectangles(const QSize& size, const QList<FaceSearchPart>& parts,
                                             QList<FaceObservation>* faces, QString* error)
{
    if (faces)
        faces->clear();
    if (failedPart(parts, error))
        return false;
    std::vector<int> neighbours;
    std::vector<cv::Rect> rects = groupedWindows(parts, 0, kFrontalNeighbours, &neighbours);
    sortRects(&rects, &neighbours);
    const double w = size.width();
    const double h = size.height();
    for (size_t i = 0; i < rects.size(); ++i) {
        const cv::Rect& r = rects[i];
        FaceObservation o;
        o.boundingBox = QRectF(r.x / w, 1.0 - (r.y + r.height) / h, r.width / w, r.height / h);
        o.confidence = float(qMin(1.0, (i < neighbours.size() ? neighbours[i] : 0) / 20.0));
        if (faces)
            faces->append(o);
    }
    return true;
}

bool OpenCvFaceDetector::detectFaceRectangles(const QImage& image, int minFaceSide, int maxFaceSide,
                                              QList<FaceObservation>* faces, QString* error)
{
    if (faces)
        faces->clear();
    if (!ensureLoaded(Use::FirstDetector, error))
        return false;
    const cv::Size window = cascadeWindow(m_cascades->frontal, m_cascades->frontalKernel);
    const std::vector<SizeBand> bands = frontalBands(window, image.size(), minFaceSide, maxFaceSide, false);
    if (bands.empty())
        return true; // no face size left to look for
    QImage holder;
    const cv::Mat gray = grayMat(image, &holder, error);
    if (gray.empty())
        return false;
    QList<FaceSearchPart> parts(1);
    try {
        acceptedWindows(m_cascades->frontal, m_cascades->frontalKernel.get(), image, gray, false, kScaleStep, bands.front(),
                        &parts.first());
        parts.first().ok = true;
    } catch (const cv::Exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }
    return groupFaceRectangles(image.size(), parts, faces, error);
}

bool OpenCvFaceDetector::detectLandmarks(const QImage& image, const FaceObservation& face, QList<FaceLandmarks>* results,
                                         QString* error)
{
    if (results)
        results->clear();
    if (!ensureLoaded(Use::Landmarks, error))
        return false;
    QImage holder;
    const cv::Mat gray = grayMat(image, &holder, error);
    if (gray.empty())
        return false;
    const QRectF& b = face.boundingBox;
    const cv::Rect box = cv::Rect(qRound(b.x() * gray.cols), qRound((1.0 - b.y() - b.height()) * gray.rows),
                                  qRound(b.width() * gray.cols), qRound(b.height() * gray.rows))
        & cv::Rect(0, 0, gray.cols, gray.rows);
    if (box.width < 8 || box.height < 8)
        return true; // a face this small shows no landmarks: no result

    cv::Mat roi;
    const double scale = box.width < kLandmarkFaceWidth ? double(kLandmarkFaceWidth) / box.width : 1.0;
    try {
        if (scale > 1.0)
            cv::resize(gray(box), roi, cv::Size(), scale, scale, cv::INTER_LANCZOS4);
        else
            roi = gray(box);

        FaceLandmarks marks;
        // Eyes lie in the upper part of the face, one in each half.
        const cv::Rect upper(0, 0, roi.cols, roi.rows * 6 / 10);
        std::vector<cv::Rect> eyes;
        const int minEye = qMax(12, roi.cols / 8);
        m_cascades->eye.detectMultiScale(roi(upper), eyes, kScaleStep, kEyeNeighbours, 0, cv::Size(minEye, minEye),
                                         cv::Size(roi.cols / 2, roi.cols / 2));
        for (const cv::Rect& e : eyes) {
            const int cx = e.x + e.width / 2;
            // The subject's left eye appears on the image's right.
            if (cx >= roi.cols / 2)
                marks.leftEyePoints = 6;
            else
                marks.rightEyePoints = 6;
        }
        const cv::Rect lower(0, roi.rows / 2, roi.cols, roi.rows - roi.rows / 2);
        std::vector<cv::Rect> mouths;
        m_cascades->smile.detectMultiScale(roi(lower), mouths, kScaleStep, kSmileNeighbours, 0,
                                           cv::Size(qMax(24, roi.cols / 4), qMax(12, roi.cols / 8)));
        if (!mouths.empty())
            marks.outerLipsPoints = 10;
        const int parts = (marks.leftEyePoints > 0) + (marks.rightEyePoints > 0) + (marks.outerLipsPoints > 0);
        marks.confidence = float(parts) / 3.0f;
        if (results)
            results->append(marks);
    } catch (const cv::Exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

namespace {

// The second detector's searches: the LBP frontal cascade, and the profile
// cascade, which knows one direction, over the shot and over its mirror, for
// large heads and, in the shrunk photograph, for small ones.
enum FeatureSearch {
    kFeatureFrontal,
    kFeatureProfile,
    kFeatureMirroredProfile,
    kFeatureSmallProfile,
    kFeatureSmallMirroredProfile,
    kFeatureSearches
};

bool shrunkSearch(int search)
{
    return search == kFeatureSmallProfile || search == kFeatureSmallMirroredProfile;
}

} // namespace

std::vector<OpenCvFaceDetector::FeaturePlanPart> OpenCvFaceDetector::featurePlan(const QSize& planned, bool split)
{
    std::vector<FeaturePlanPart> plan;
    const cv::Size size(planned.width(), planned.height());
    const double partWindows = split ? kSecondPartWindows : HUGE_VAL;
    // Planned from the smallest window the search may start at; each part
    // raises its band to the shot's own smallest face.
    // The profile searches plan their bands in the shrunk photograph's pixels.
    for (int search = 0; search < kFeatureSearches; ++search) {
        const bool frontal = search == kFeatureFrontal;
        const cv::Size window = frontal ? cascadeWindow(m_cascades->lbpFrontal, m_cascades->lbpKernel)
                                        : cascadeWindow(m_cascades->profile, m_cascades->profileKernel);
        const double shrink = shrunkSearch(search) ? kProfileShrink : 1.0;
        const cv::Size searched(cvRound(size.width / shrink), cvRound(size.height / shrink));
        int smallest = cvRound(kSmallestFeature / shrink);
        cv::Size largest;
        if (search == kFeatureProfile || search == kFeatureMirroredProfile)
            smallest = kShrunkProfileBelow;
        else if (shrunkSearch(search))
            largest = cv::Size(1, 1) * (int(std::ceil(kShrunkProfileBelow / shrink)) - 1);
        for (const SizeBand& band : sizeBands(window, frontal ? kScaleStep : kProfileScaleStep, searched,
                                              cv::Size(smallest, smallest), largest, partWindows))
            plan.push_back({search, band.first.width, band.first.height, band.last.width, band.last.height});
    }
    return plan;
}

int OpenCvFaceDetector::faceFeatureParts(const QSize& planned)
{
    if (!ensureLoaded(Use::SecondFrontal, nullptr) || !ensureLoaded(Use::SecondProfile, nullptr))
        return 1;
    return int(featurePlan(planned, true).size());
}

void OpenCvFaceDetector::searchFaceFeaturePart(const QImage& image, const QSize& planned, int part,
                                               FaceSearchPart* result)
{
    *result = FaceSearchPart();
    if (!ensureLoaded(Use::SecondFrontal, &result->error) || !ensureLoaded(Use::SecondProfile, &result->error))
        return;
    const std::vector<FeaturePlanPart> plan = featurePlan(planned, true);
    if (part < 0 || part >= int(plan.size())) {
        result->error = QStringLiteral("no such part of the search");
        return;
    }
    searchFeaturePart(image, plan[size_t(part)], result);
}

void OpenCvFaceDetector::searchFeaturePart(const QImage& image, const FeaturePlanPart& part, FaceSearchPart* result)
{
    QImage holder;
    const cv::Mat gray = grayMat(image, &holder, &result->error);
    if (gray.empty())
        return;
    result->search = part.search;
    try {
        // Smallest face: 1 % of the shorter side, never below the cascade window.
        const int minSide = qMax(kSmallestFeature, qRound(0.01 * qMin(gray.cols, gray.rows)));
        if (!shrunkSearch(part.search)) {
            const SizeBand band{cv::Size(qMax(minSide, part.firstWidth), qMax(minSide, part.firstHeight)),
                                cv::Size(part.lastWidth, part.lastHeight)};
            if (part.search == kFeatureFrontal) {
                acceptedWindows(m_cascades->lbpFrontal, m_cascades->lbpKernel.get(), image, gray, true, kScaleStep, band,
                                result);
            } else if (part.search == kFeatureProfile) {
                acceptedWindows(m_cascades->profile, m_cascades->profileKernel.get(), image, gray, true, kProfileScaleStep, band,
                                result);
            } else {
                cv::Mat mirrored;
                cv::flip(gray, mirrored, 1);
                acceptedWindows(m_cascades->profile, m_cascades->profileKernel.get(), image, mirrored, true, kProfileScaleStep,
                                band, result, true);
            }
            result->ok = true;
            return;
        }
        // The photograph is found in the shot's own pixels (shrunk, its
        // grain would be smoothed away), then shrunk and searched.
        const cv::Rect area = sharedPhotographicArea(image, gray, true);
        const cv::Size small(cvRound(area.width / kProfileShrink), cvRound(area.height / kProfileShrink));
        const int minSmall = cvRound(minSide / kProfileShrink);
        const SizeBand band{cv::Size(qMax(minSmall, part.firstWidth), qMax(minSmall, part.firstHeight)),
                            cv::Size(part.lastWidth, part.lastHeight)};
        if (small.width < band.first.width || small.height < band.first.height) {
            result->ok = true;
            return;
        }
        cv::Mat shrunk;
        cv::resize(gray(area), shrunk, small, 0, 0, cv::INTER_AREA);
        if (part.search == kFeatureSmallMirroredProfile) {
            cv::Mat mirrored;
            cv::flip(shrunk, mirrored, 1);
            shrunk = mirrored;
        }
        acceptedWindowsIn(m_cascades->profile, m_cascades->profileKernel.get(), shrunk,
                          cv::Rect(0, 0, small.width, small.height), kProfileScaleStep, band, result);
        // Mirrored, the area starts where its right edge was.
        result->origin = QPoint(part.search == kFeatureSmallMirroredProfile ? gray.cols - area.x - area.width : area.x,
                                area.y);
        result->shrink = double(area.width) / small.width;
        result->ok = true;
    } catch (const cv::Exception& e) {
        result->error = QString::fromStdString(e.what());
    }
}

bool OpenCvFaceDetector::combineFaceFeatures(const QImage& image, const QList<FaceSearchPart>& parts,
                                             QList<FaceFeature>* features, QString* error)
{
    if (features)
        features->clear();
    if (failedPart(parts, error))
        return false;
    QImage holder;
    const cv::Mat gray = grayMat(image, &holder, error);
    if (gray.empty())
        return false;
    try {
        std::vector<cv::Rect> found = groupedWindows(parts, kFeatureFrontal, kSecondNeighbours);
        sortRects(&found);

        std::vector<cv::Rect> facingOneWay = groupedWindows(parts, kFeatureProfile, kSecondNeighbours);
        for (const cv::Rect& r : groupedWindows(parts, kFeatureSmallProfile, kSecondNeighbours))
            facingOneWay.push_back(r);
        std::vector<cv::Rect> facingOtherWay;
        for (int search : {kFeatureMirroredProfile, kFeatureSmallMirroredProfile}) {
            for (cv::Rect r : groupedWindows(parts, search, kSecondNeighbours)) {
                r.x = gray.cols - r.x - r.width;
                facingOtherWay.push_back(r);
            }
        }
        std::vector<cv::Rect> profiles = facingOneWay;
        profiles.insert(profiles.end(), facingOtherWay.begin(), facingOtherWay.end());
        sortRects(&profiles);
        const size_t frontalFinds = found.size();
        for (const cv::Rect& p : profiles) {
            const bool seen = std::any_of(found.begin(), found.end(),
                                          [&](const cv::Rect& f) { return overlap(f, p) > 0.3; });
            if (!seen)
                found.push_back(p);
        }

        for (size_t i = 0; i < found.size(); ++i) {
            const cv::Rect& r = found[i];
            FaceFeature f;
            f.bounds = toBottomLeft(r, gray.rows);
            FaceObservation o;
            o.boundingBox = QRectF(double(r.x) / gray.cols, 1.0 - double(r.y + r.height) / gray.rows,
                                   double(r.width) / gray.cols, double(r.height) / gray.rows);
            QList<FaceLandmarks> marks;
            if (detectLandmarks(image, o, &marks, nullptr) && !marks.isEmpty()) {
                f.hasLeftEyePosition = marks.first().leftEyePoints > 0;
                f.hasRightEyePosition = marks.first().rightEyePoints > 0;
                f.hasMouthPosition = marks.first().outerLipsPoints > 0;
            }
            // A head turned aside hides an eye, or both behind a hand or a
            // camera, from the eye search. The face model places the eyes of
            // a head that the profile cascade finds facing both ways round,
            // each way a find of its own: a pattern or a drawing seldom
            // passes for a head in profile twice over, mirrored.
            if (i >= frontalFinds && foundBothWays(r, facingOneWay, facingOtherWay)) {
                f.hasLeftEyePosition = true;
                f.hasRightEyePosition = true;
            }
            if (features)
                features->append(f);
        }
    } catch (const cv::Exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

bool OpenCvFaceDetector::detectFaceFeatures(const QImage& image, QList<FaceFeature>* features, QString* error)
{
    if (features)
        features->clear();
    if (!ensureLoaded(Use::SecondFrontal, error) || !ensureLoaded(Use::SecondProfile, error))
        return false;
    // One part per search: split, the same scales would only be searched apart.
    const std::vector<FeaturePlanPart> plan = featurePlan(image.size(), false);
    QList<FaceSearchPart> parts(qsizetype(plan.size()));
    for (qsizetype i = 0; i < parts.size(); ++i)
        searchFeaturePart(image, plan[size_t(i)], &parts[i]);
    return combineFaceFeatures(image, parts, features, error);
}

QRect OpenCvFaceDetector::searchableArea(const QImage& shot) const
{
    QImage holder;
    const cv::Mat gray = grayMat(shot, &holder, nullptr);
    if (gray.empty())
        return {};
    const cv::Rect area = sharedPhotographicArea(shot, gray, true);
    return QRect(area.x, area.y, area.width, area.height);
}

QList<QRect> OpenCvFaceDetector::smallPhotographs(const QImage& shot) const
{
    // Avatars run to 56 px or so; a larger picture is a photograph the
    // shot's own searches see well.
    constexpr int kLargestPicture = 72;
    constexpr int kMargin = 8; // the windows keep off a round picture's edge
    QImage holder;
    const cv::Mat gray = grayMat(shot, &holder, nullptr);
    if (gray.empty())
        return {};
    QList<QRect> photos;
    for (const cv::Rect& r : pictureWindows(gray)) {
        if (r.width > kLargestPicture || r.height > kLargestPicture)
            continue;
        photos.append(QRect(r.x - kMargin, r.y - kMargin, r.width + 2 * kMargin, r.height + 2 * kMargin)
                          .intersected(shot.rect()));
    }
    return photos;
}

bool OpenCvFaceDetector::detectSmallPhotoFaces(const QImage& photo, QList<FaceObservation>* faces, QString* error)
{
    if (faces)
        faces->clear();
    if (!ensureLoaded(Use::FirstDetector, error) || !ensureLoaded(Use::SecondProfile, error))
        return false;
    QImage holder;
    const cv::Mat gray = grayMat(photo, &holder, error);
    if (gray.empty())
        return false;
    try {
        // The photograph is all there is to search: no photographic area.
        // The face of a photo cropped to a head fills a good part of it.
        const cv::Rect whole(0, 0, gray.cols, gray.rows);
        const int smallestFace = std::min(gray.cols, gray.rows) / 4;
        const int frontalSide = std::max(kSmallestSearchedFace, smallestFace);
        QList<FaceSearchPart> parts(3);
        acceptedWindowsIn(m_cascades->frontal, m_cascades->frontalKernel.get(), gray, whole, kScaleStep,
                          {cv::Size(frontalSide, frontalSide), cv::Size()}, &parts[0]);
        const int headSide = std::max(kSmallestFeature, smallestFace);
        const SizeBand heads{cv::Size(headSide, headSide), cv::Size()};
        acceptedWindowsIn(m_cascades->profile, m_cascades->profileKernel.get(), gray, whole, kProfileScaleStep, heads,
                          &parts[1]);
        cv::Mat mirrored;
        cv::flip(gray, mirrored, 1);
        acceptedWindowsIn(m_cascades->profile, m_cascades->profileKernel.get(), mirrored, whole, kProfileScaleStep,
                          heads, &parts[2]);
        for (int i = 0; i < 3; ++i) {
            parts[i].search = i;
            parts[i].ok = true;
        }
        std::vector<int> neighbours;
        std::vector<cv::Rect> found = groupedWindows(parts, 0, kFrontalNeighbours, &neighbours);
        sortRects(&found, &neighbours);
        // A head turned aside, either way round, unless the frontal search has it.
        std::vector<cv::Rect> profiles = groupedWindows(parts, 1, kSecondNeighbours);
        for (cv::Rect r : groupedWindows(parts, 2, kSecondNeighbours)) {
            r.x = gray.cols - r.x - r.width;
            profiles.push_back(r);
        }
        sortRects(&profiles);
        for (const cv::Rect& p : profiles) {
            if (std::none_of(found.begin(), found.end(), [&](const cv::Rect& f) { return overlap(f, p) > 0.3; })) {
                found.push_back(p);
                neighbours.push_back(kSecondNeighbours);
            }
        }
        const double w = gray.cols;
        const double h = gray.rows;
        for (size_t i = 0; i < found.size(); ++i) {
            const cv::Rect& r = found[i];
            FaceObservation o;
            o.boundingBox = QRectF(r.x / w, 1.0 - (r.y + r.height) / h, r.width / w, r.height / h);
            o.confidence = float(qMin(1.0, (i < neighbours.size() ? neighbours[i] : 0) / 20.0));
            if (faces)
                faces->append(o);
        }
    } catch (const cv::Exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

bool OpenCvFaceDetector::isPhotographedFace(const QImage& shot, const QRect& face) const
{
    // Drawn faces (emoji, icons, cartoons) are fills and smooth gradients cut
    // by sharp outlines, often in colours no skin has; photographed skin has
    // grain (light, pores, noise, compression) and shading. Measured on the
    // inner part of the face, away from hair and outline; a face too small
    // to measure counts as photographed.
    const QRect inner = face.adjusted(face.width() / 5, face.height() / 5, -face.width() / 5, -face.height() / 5)
                            .intersected(shot.rect().adjusted(1, 1, -1, -1));
    if (inner.width() < 6 || inner.height() < 6)
        return true;
    const QImage rgb = shot.copy(inner.adjusted(-1, -1, 1, 1)).convertToFormat(QImage::Format_RGB32);
    int smooth = 0, skinOrGrey = 0, total = 0;
    int luma[256] = {};
    for (int y = 1; y + 1 < rgb.height(); ++y) {
        const QRgb* above = reinterpret_cast<const QRgb*>(rgb.constScanLine(y - 1));
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const QRgb* below = reinterpret_cast<const QRgb*>(rgb.constScanLine(y + 1));
        for (int x = 1; x + 1 < rgb.width(); ++x) {
            int curvature = 0;
            for (int shift : {16, 8, 0}) {
                auto c = [shift](QRgb p) { return int((p >> shift) & 0xff); };
                curvature += qAbs(4 * c(line[x]) - c(line[x - 1]) - c(line[x + 1]) - c(above[x]) - c(below[x]));
            }
            smooth += curvature <= kSmoothCurvature;
            // Photographed skin is orange to red and never strongly
            // saturated; a grey photo has no hue at all. Yellow smileys and
            // blue or green icon faces are neither.
            ++luma[qGray(line[x])];
            const QColor colour(line[x]);
            const double saturation = colour.hsvSaturationF();
            const int hue = colour.hsvHue();
            skinOrGrey += saturation < kGreySaturation
                || ((hue <= kSkinHueMax || hue >= kSkinHueMin) && saturation < kSkinSaturationMax);
            ++total;
        }
    }
    if (total == 0)
        return true;
    // A fill: most pixels within a few steps of one brightness.
    int flat = 0;
    for (int v = 0; v < 256; ++v) {
        int around = 0;
        for (int d = qMax(0, v - kFillSpread); d <= qMin(255, v + kFillSpread); ++d)
            around += luma[d];
        flat = qMax(flat, around);
    }
    return double(smooth) / total < kDrawnSmoothShare && double(skinOrGrey) / total >= kSkinShare
        && double(flat) / total < kFillShare;
}

QImage lanczosResize(const QImage& image, double scale)
{
    if (image.isNull() || !lanczosResizeFits(image.size(), scale))
        return {};
    // Grey images stay grey (a quarter of the work); anything else is scaled
    // as premultiplied 32-bit pixels.
    const bool gray = image.format() == QImage::Format_Grayscale8;
    const QImage::Format format = gray ? QImage::Format_Grayscale8 : QImage::Format_ARGB32_Premultiplied;
    const int type = gray ? CV_8UC1 : CV_8UC4;
    const QImage src = image.convertToFormat(format);
    const int outW = qMax(1, qRound(src.width() * scale));
    const int outH = qMax(1, qRound(src.height() * scale));
    QImage out(outW, outH, format);
    if (src.isNull() || out.isNull())
        return {};
    try {
        const cv::Mat in(src.height(), src.width(), type, const_cast<uchar*>(src.constBits()),
                         size_t(src.bytesPerLine()));
        cv::Mat dst(outH, outW, type, out.bits(), size_t(out.bytesPerLine()));
        cv::resize(in, dst, cv::Size(outW, outH), 0, 0, cv::INTER_LANCZOS4);
        if (dst.data != out.constBits())
            return {};
    } catch (const cv::Exception&) {
        return {};
    }
    return out;
}
