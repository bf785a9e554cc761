// A static plugin: its metadata and instance function are linked in here.
#define QT_STATICPLUGIN

#include "pngiconengine.h"

#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QIconEnginePlugin>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QtPlugin>

namespace {

class PngIconEngine : public QIconEngine
{
public:
    void addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            return;
        QImageReader reader(&file, "png");
        // A format given and no detection: Qt's PNG reader, no plugin asked.
        reader.setAutoDetectImageFormat(false);
        QImage image;
        if (!reader.read(&image))
            return;
        Q_UNUSED(size) // a PNG holds one image, taken at its own size
        images.addPixmap(QPixmap::fromImage(std::move(image)), mode, state);
    }

    void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        images.addPixmap(pixmap, mode, state);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        images.paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return images.actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return images.pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // QIcon asks for size in device pixels; the pixmap icon takes it in
        // logical ones with the scale.
        return scale > 1.0 ? images.pixmap(size / scale, scale, mode, state) : pixmap(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return images.availableSizes(mode, state);
    }

    // Not overridden: isNull() is false, as Qt's engine says of an icon
    // made from a file name whether or not the file could be read.
    QString key() const override { return QStringLiteral("tallowmere-png"); }
    QIconEngine *clone() const override { return new PngIconEngine(*this); }

private:
    QIcon images;
};

} // namespace

class PngIconEnginePlugin : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QIconEngineFactoryInterface_iid FILE "pngiconengine.json")

public:
    QIconEngine *create(const QString &) override { return new PngIconEngine; }
};

// Defined by moc (the metadata above).
extern const QStaticPlugin qt_static_plugin_PngIconEnginePlugin();

void registerPngIconEngine()
{
    static const bool done = [] {
        qRegisterStaticPluginFunction(qt_static_plugin_PngIconEnginePlugin());
        return true;
    }();
    Q_UNUSED(done)
}

#include "pngiconengine.moc"
