/*
 * Turns the model's connections into the crate's cross-connect image, and converts that image
 * between words, low-byte-first bytes and text. pointNumber maps a device, kit and channel to a
 * point by board type. crossConnectImage writes, at each connected end's point, the point of its
 * partner.
 */
#include "config/matriximage.h"

#include <algorithm>

namespace matrix {

// Examples: type 6, d 5, c 3 gives 32 + (3 + 8) % 32 = 43; type 10, d 2, k 1, c 1 gives 16 + 2 + 1
// = 19; trunk d 16, c 0 gives 129.
int pointNumber(int type, int d, int k, int c, int prevKitCount)
{
    switch (type) {
    case 6:
        return 32 * (d / 4) + ((c + 8 * (d % 4)) % 32);
    case 10:
        return 8 * d + 2 * k + c;
    case 11: {
        // Only kits after the first are shifted, by the previous kit's count: d 0, k 1, c 2 with 5
        // channels in kit 0 gives (2 + 0 + 5) % 32 = 7.
        const int s = k >= 1 ? prevKitCount : 0;
        return 32 * (d / 4) + ((c + 8 * (d % 4) + s) % 32);
    }
    case TrunkType:
        return 129 + 32 * (d - 16) + c;
    default:
        return 8 * d + k;
    }
}

int pointNumber(const MatrixModel &m, const ChannelRef &x)
{
    const TDevice &dev = m.device(x.device);
    const int prev = x.kit >= 1 ? dev.kits[size_t(x.kit - 1)].count : 0;
    return pointNumber(dev.type, x.device, x.kit, x.channel, prev);
}

QVector<quint16> crossConnectImage(const MatrixModel &m, const QVector<int> &visible)
{
    QVector<quint16> image(ImageWords, FreePoint);
    for (int d : visible) {
        const TDevice &dev = m.device(d);
        const int kits = std::clamp(dev.kitCount, 0, KitsPerDevice);
        for (int k = 0; k < kits; ++k)
            for (int c = 0; c < ChannelsPerKit; ++c) {
                const TChannel &ch = dev.kits[size_t(k)].channels[size_t(c)];
                if (!ch.connected() || !ch.link().valid())
                    continue;
                // Each end is written on its own visit, so a link to a device not in visible
                // leaves the far point free.
                const int p = pointNumber(m, {d, k, c});
                const int q = pointNumber(m, ch.link());
                // A point outside the image cannot be switched by the crate.
                if (p >= 0 && p < ImageWords && q >= 0 && q < ImageWords)
                    image[p] = quint16(q);
            }
    }
    return image;
}

QByteArray imageBytes(const QVector<quint16> &image)
{
    // Words not given stay 0xFF 0xFF, which is FreePoint.
    QByteArray out(ImageBytes, char(0xFF));
    for (int p = 0; p < ImageWords && p < image.size(); ++p) {
        out[2 * p] = char(image[p] & 0xFF);
        out[2 * p + 1] = char(image[p] >> 8);
    }
    return out;
}

QVector<quint16> imageWords(const QByteArray &bytes)
{
    QVector<quint16> words(bytes.size() / 2);
    for (int p = 0; p < words.size(); ++p)
        words[p] = quint16(quint8(bytes[2 * p]) | (quint8(bytes[2 * p + 1]) << 8));
    return words;
}

QByteArray commutatorText(const QVector<quint16> &image)
{
    QByteArray out;
    out.reserve(image.size() * 12);
    for (int p = 0; p < image.size(); ++p) {
        out += QByteArray::number(p);
        out += '\t';
        out += QByteArray::number(image[p]);
        out += "\r\n";
    }
    return out;
}

}   // namespace matrix
