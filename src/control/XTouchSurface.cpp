#include "control/XTouchSurface.h"

namespace talvor
{
XTouchSurface::XTouchSurface (Engine& e) : engine (e) {}

XTouchSurface::~XTouchSurface()
{
    setEnabled (false);
}

void XTouchSurface::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
}
} // namespace talvor
