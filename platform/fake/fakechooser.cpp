/*
 * Hands out choosers that show nothing: each writes its settings into its own entry in the
 * factory's panels. Scripted answers are used up in the order panels are run, not opened. Choosers
 * refer back to the factory, which must outlive them.
 */
#include "platform/fake/fakechooser.h"

namespace platform::fake {

namespace {

class FakeChooser : public FolderChooser {
public:
    FakeChooser(FakeChooserFactory& factory, std::size_t index)
        : m_factory(factory), m_index(index) {}
    void setTitle(const std::string& title) override { panel().title = title; }
    void setCanChooseDirectories(bool can) override { panel().canChooseDirectories = can; }
    void setAllowsMultipleSelection(bool allows) override {
        panel().allowsMultipleSelection = allows;
    }
    int runModal() override {
        panel().ran = true;
        if (m_factory.answers.empty()) {
            m_answer = {};
        } else {
            m_answer = m_factory.answers.front();
            m_factory.answers.pop_front();
        }
        return m_answer.result;
    }
    std::vector<std::string> urls() const override { return m_answer.paths; }

private:
    // Looked up by index each time, because opening another panel may reallocate panels and would
    // leave a kept reference dangling.
    FakeChooserFactory::Panel& panel() { return m_factory.panels[m_index]; }
    FakeChooserFactory& m_factory;
    std::size_t m_index;
    ChooserAnswer m_answer;
};

} // namespace

std::unique_ptr<FolderChooser> FakeChooserFactory::openPanel() {
    panels.emplace_back();
    return std::make_unique<FakeChooser>(*this, panels.size() - 1);
}

} // namespace platform::fake
