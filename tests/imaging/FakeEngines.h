#pragma once

// Engines that answer from tables, so the scan's own geometry and contract
// can be tested without the recognisers.

#include "imaging/engines/DataDetector.h"
#include "imaging/engines/FaceDetector.h"
#include "imaging/engines/TextRecognizer.h"

#include <QAtomicInt>
#include <QList>
#include <QRandomGenerator>
#include <QThread>

#include <memory>

struct FakeFaceDetector : IFaceDetector {
    // Returned for every first-detector request whose image has this size;
    // an invalid size matches any image.
    QSize onlyForSize;
    QList<FaceObservation> faces;
    QList<FaceLandmarks> landmarks;
    QList<FaceFeature> features;
    bool failFaces = false;
    QAtomicInt faceCalls;
    QAtomicInt landmarkCalls;
    QAtomicInt featureCalls;
    QList<QSize> requestSizes;
    QList<int> minSides;
    QList<int> maxSides;
    int window = 0; // smallestReliableFaceSide()
    // Lends copies of itself to other threads, which answer after a random
    // pause of up to 3 ms so that searches finish in any order.
    bool spawnable = false;
    bool jitter = false;

    bool detectFaceRectangles(const QImage& image, int minFaceSide, int maxFaceSide, QList<FaceObservation>* out,
                              QString* error) override
    {
        faceCalls.ref();
        if (jitter)
            QThread::msleep(QRandomGenerator::global()->bounded(4));
        requestSizes.append(image.size());
        minSides.append(minFaceSide);
        maxSides.append(maxFaceSide);
        if (failFaces) {
            *error = QStringLiteral("fake failure");
            return false;
        }
        *out = (!onlyForSize.isValid() || image.size() == onlyForSize) ? faces : QList<FaceObservation>();
        return true;
    }
    int smallestReliableFaceSide() const override { return window; }
    std::unique_ptr<IFaceDetector> newInstance() const override
    {
        if (!spawnable)
            return nullptr;
        auto other = std::make_unique<FakeFaceDetector>();
        other->onlyForSize = onlyForSize;
        other->faces = faces;
        other->landmarks = landmarks;
        other->features = features;
        other->failFaces = failFaces;
        other->window = window;
        other->jitter = true;
        return other;
    }
    bool detectLandmarks(const QImage&, const FaceObservation&, QList<FaceLandmarks>* out, QString*) override
    {
        landmarkCalls.ref();
        *out = landmarks;
        return true;
    }
    bool detectFaceFeatures(const QImage&, QList<FaceFeature>* out, QString*) override
    {
        featureCalls.ref();
        *out = features;
        return true;
    }
};

// A recognised line with one box per character, laid out left to right.
inline RecognizedTextLine fakeLine(const QString& text, const QRectF& box)
{
    RecognizedTextLine line;
    line.string = text;
    line.confidence = 0.9f;
    line.boundingBox = box;
    const double w = box.width() / qMax(1, int(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace())
            line.characterBoxes.append(QRectF());
        else
            line.characterBoxes.append(QRectF(box.x() + i * w, box.y(), w, box.height()));
    }
    return line;
}

struct FakeTextRecognizer : ITextRecognizer {
    QList<RecognizedTextLine> lines;
    bool fail = false;
    QAtomicInt calls;

    bool recognize(const QImage&, QList<RecognizedTextLine>* out, QString* error) override
    {
        calls.ref();
        if (fail) {
            *error = QStringLiteral("fake failure");
            return false;
        }
        *out = lines;
        return true;
    }
};
