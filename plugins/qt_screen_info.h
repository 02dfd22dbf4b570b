#pragma once

#include "engine/plugins.h"

namespace velvane {

class QtScreenInfo final : public ScreenInfo
{
public:
    QList<ScreenDescription> screens() const override;
    std::optional<ScreenDescription> screenAt(QPoint point) const override;
};

} // namespace velvane
