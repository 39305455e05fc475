#pragma once

#include <QProxyStyle>

namespace tarvo {

// The few pieces the style sheet cannot draw: check boxes (and switches, for
// a check box whose "switch" property is set), the drop-down arrow, the menu
// check mark, 24 px icons inside text fields and the clear button's icon. Everything else is the base
// style under the application style sheet.
class MaterialStyle : public QProxyStyle {
    Q_OBJECT
public:
    MaterialStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace tarvo
