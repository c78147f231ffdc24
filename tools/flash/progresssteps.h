// The progress step (a percent, a tenth) last told for each port's line, so that an output tells
// a line once per step rather than once per block. A line not seen yet has told nothing.
#pragma once

#include <QList>

namespace vostrel {

class ProgressSteps
{
public:
    // True when `step` is not the one last told for the line; it becomes the last told.
    bool advance(int index, int step)
    {
        grow(index);
        if (m_steps[index] == step)
            return false;
        m_steps[index] = step;
        return true;
    }
    // The line starts over: a new device on it.
    void forget(int index)
    {
        grow(index);
        m_steps[index] = None;
    }

private:
    static constexpr int None = -1;
    void grow(int index)
    {
        if (index >= m_steps.size())
            m_steps.resize(index + 1, None);
    }

    QList<int> m_steps;
};

} // namespace vostrel
