#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <memory>

// One recognised line of text. Boxes are normalised to the recognised image
// (0 to 1) with the origin at the bottom-left corner, the form the scan maps.
struct RecognizedTextLine {
    QString string;              // the line's best reading; empty when none
    float confidence = 0.0f;     // 0 to 1
    QRectF boundingBox;          // the whole line
    QList<QRectF> characterBoxes; // one per UTF-16 unit of `string`; empty for a gap between words

    // The union of the boxes of string[start, start + length). False with a
    // description when the range lies outside the line or holds no box.
    bool boundingBoxForRange(int start, int length, QRectF* box, QString* error) const;
};

class ITextRecognizer {
public:
    virtual ~ITextRecognizer() = default;
    // Reads the lines of text in the image, in reading order. False with a
    // description when recognition cannot run; `lines` then stays empty.
    virtual bool recognize(const QImage& image, QList<RecognizedTextLine>* lines, QString* error) = 0;
};

// Tesseract 5 with the English model. One instance serves one scan on one thread.
class TesseractTextRecognizer final : public ITextRecognizer {
public:
    // An empty data path uses the library's installed model folder.
    explicit TesseractTextRecognizer(const QString& dataPath = QString(), const QString& language = QStringLiteral("eng"));
    ~TesseractTextRecognizer() override;

    bool recognize(const QImage& image, QList<RecognizedTextLine>* lines, QString* error) override;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
    QString m_dataPath;
    QString m_language;
};
