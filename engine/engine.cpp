/*
 * Owns the messenger for the engine's whole life and signals a change of root widget only when the
 * pointer really differs.
 */
#include "engine/engine.h"

#include "engine/binary_messenger.h"

namespace velvane {

Engine::Engine(QObject* parent) : QObject(parent), _messenger(std::make_unique<BinaryMessenger>()) {}

Engine::~Engine() = default;

BinaryMessenger& Engine::messenger()
{
    return *_messenger;
}

void Engine::setRootWidget(QWidget* root)
{
    if (_root == root)
        return;
    _root = root;
    emit rootWidgetChanged(root);
}

} // namespace velvane
