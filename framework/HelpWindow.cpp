/*
 * Shows the resource library's help pages in a text browser. ShowTopic falls back to context 0
 * when a context has no page, and clicked links come back through it as context numbers.
 */
#include "framework/HelpWindow.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "framework/ResourceLibrary.h"

namespace framework {

HelpWindow::HelpWindow() : browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("helpWindow"));
  browser_->setOpenLinks(false);
  // Link text that is not a number converts to 0, so such a link opens the contents page.
  connect(browser_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& link) { ShowTopic(link.toString().toUInt()); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(480, 360);
}

void HelpWindow::ShowTopic(DWORD context) {
  const HelpTopic* topic = ResourceLibrary::FindHelpTopic(context);
  if (topic == nullptr) topic = ResourceLibrary::FindHelpTopic(0);
  if (topic == nullptr) return;
  shown_ = topic->context;
  setWindowTitle(QString::fromUtf8(topic->title));
  browser_->setHtml(QString::fromUtf8(topic->html));
  show();
  raise();
  activateWindow();
}

}  // namespace framework
