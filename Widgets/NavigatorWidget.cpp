// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/SlotGuard.h"

#include "Widgets/NavigatorWidget.h"

#include "Widgets/DA_Trim_ModuleWidget.h"
#include "Widgets/HomeWidget.h"
#include "Widgets/SourceSelectionWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "ui_NavigatorWidget.h"

#include <QFont>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QResizeEvent>

#include <exception>

namespace {

// The source name in this file's log lines; kLineNotRegistered is passed as the line of the
// warning for an unregistered page class.
const char* const kSource = "NavigatorWidget";
constexpr int kLineNotRegistered = 237;

// The '*' selector applies each style sheet to the styled widget and to every child of it.
const char* const kViewStyle = "* {background-color: #000000; color: #DDDDDD; border: 0px;}";
const char* const kBarStyle = "* {background-color: #222222; color: #DDDDDD; border: 0px;}";
// Bar geometry in pixels. The home button takes the left 40, and navigation button i starts at 40
// + 86 * i, so the fifth button (i = 4) spans 384 to 470.
constexpr int kBarHeight = 40;
constexpr int kHomeButtonWidth = 40;
constexpr int kNavigationButtonWidth = 86;

// Page classes added from outside (RegisterWidgetClass), shared by every navigator.
struct ExtraClasses {
  // Serialises registration, unregistration and the copy that each new navigator makes of
  // factories.
  QMutex mutex;
  QMap<QString, CNavigatorWidget::WidgetFactory> factories;
};
// A function-local static, so the registry is built on first use, whatever order statics in other
// files are initialised in.
ExtraClasses& extraClasses() {
  static ExtraClasses classes;
  return classes;
}

// A label as a button shows it: "&" would otherwise mark a keyboard shortcut.
QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

// Must be a key that RegisterWidgetClasses inserts, or a registered extra class; otherwise Init
// falls back.
const char* const CNavigatorWidget::kFirstWidgetClass = "CVolumeControlWidget";

CNavigatorWidget::CNavigatorWidget(QWidget* parent) : QWidget(parent), m_pUi(new Ui_Navigator) {
  // Lets CWidgetInfo travel by value through the queued connection of signalGotoWidget.
  qRegisterMetaType<CWidgetInfo>("CWidgetInfo");
  // The built-in factories go in first, so an extra class registered under the same name replaces
  // the built-in one in this navigator.
  RegisterWidgetClasses();
  m_pUi->setupUi(this);

  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(24);
  setStyleSheet(QLatin1String(kViewStyle));
  for (QWidget* bar : {static_cast<QWidget*>(m_pUi->pushButton_Navigator_Home),
                       static_cast<QWidget*>(m_pUi->label_Navigator)}) {
    bar->setStyleSheet(QLatin1String(kBarStyle));
    bar->setFont(font);
  }
  // Buttons start hidden and take no focus. UpdateButtons sets their text and visibility,
  // resizeEvent sets their geometry, and each lambda reports its own index i.
  for (int i = 0; i < kNavigationButtons; ++i) {
    auto* button = new QPushButton(this);
    button->setStyleSheet(QLatin1String(kBarStyle));
    button->setFont(font);
    // Raised so the buttons lie above the label, which spans the bar to the right of the home
    // button.
    button->raise();
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    connect(button, &QPushButton::clicked, this, [this, i] { slotNavigator(i); });
    m_pNavigationButtons[i] = button;
  }
  m_pUi->pushButton_Navigator_Home->raise();
}

CNavigatorWidget::~CNavigatorWidget() {
  // Pages are parented to the navigator's parent, not to the navigator, so the navigator deletes
  // its page itself.
  DestroyCurrentWidget();
  delete m_pUi;
}

void CNavigatorWidget::RegisterWidgetClass(const QString& className, WidgetFactory factory) {
  ExtraClasses& extra = extraClasses();
  QMutexLocker lock(&extra.mutex);
  // Insert replaces an earlier factory of the same name. Only navigators constructed afterwards
  // see the change.
  extra.factories.insert(className, factory);
}

void CNavigatorWidget::UnregisterWidgetClass(const QString& className) {
  ExtraClasses& extra = extraClasses();
  QMutexLocker lock(&extra.mutex);
  // Navigators already built keep their own copy of the factory.
  extra.factories.remove(className);
}

void CNavigatorWidget::RegisterWidgetClasses() {
  // Each page of the panel adds its line here.
  m_mapFactories.insert(QStringLiteral("CHomeWidget"), &CHomeWidget::CreateWidget);
  m_mapFactories.insert(QStringLiteral("CVolumeControlWidget"), &CVolumeControlWidget::CreateWidget);
  m_mapFactories.insert(QStringLiteral("CSourceSelectionWidget"), &CSourceSelectionWidget::CreateWidget);
  m_mapFactories.insert(QStringLiteral("CDA_Trim_ModuleWidget"), &CDA_Trim_ModuleWidget::CreateWidget);

  ExtraClasses& extra = extraClasses();
  QMutexLocker lock(&extra.mutex);
  for (auto it = extra.factories.cbegin(); it != extra.factories.cend(); ++it)
    m_mapFactories.insert(it.key(), it.value());
}

QString CNavigatorWidget::DeviceName() const { return m_pUi->label_Navigator->text(); }

void CNavigatorWidget::Init() {
  QString className = QLatin1String(kFirstWidgetClass);
  QString label = QStringLiteral("Volume");
  // With an empty map the default name stays, and ShowWidget logs it as not registered. Otherwise
  // firstKey is the smallest name in QMap's order, and that name is also the label.
  if (!m_mapFactories.contains(className) && !m_mapFactories.isEmpty()) {
    // Without the first page the panel opens on the first page it knows.
    className = m_mapFactories.firstKey();
    label = className;
  }
  ShowWidget(CWidgetInfo(className, label, CWidgetParameters()));
}

void CNavigatorWidget::ConnectWidget(CWidgetBase* page) {
  // Back and goto are queued, so the page that emitted them has returned from its handler before
  // ShowWidget deletes it.
  connect(page, &CWidgetBase::signalBack, this, &CNavigatorWidget::slotBack, Qt::QueuedConnection);
  connect(page, &CWidgetBase::signalGotoWidget, this, &CNavigatorWidget::slotGotoWidget,
          Qt::QueuedConnection);
  connect(this, &CNavigatorWidget::signalSet, page, &CWidgetBase::slotSet);
  connect(this, &CNavigatorWidget::signalQuery, page, &CWidgetBase::slotQuery);
  connect(this, &CNavigatorWidget::signalStatus, page, &CWidgetBase::slotStatus);
  connect(this, &CNavigatorWidget::signalVuMeter, page, &CWidgetBase::slotVuMeter);
  connect(page, &CWidgetBase::signalUpdate, this, &CNavigatorWidget::slotUpdate);
  // Direct, so the forwarded document can be filled while the page's emit is still on the stack,
  // before the page reads it.
  connect(page, &CWidgetBase::signalGetConfig, this, &CNavigatorWidget::slotGetConfig,
          Qt::DirectConnection);
  connect(page, &CWidgetBase::signalConfigure, this, &CNavigatorWidget::slotConfigure);
  connect(page, &CWidgetBase::signalSendCommand, this, &CNavigatorWidget::slotSendCommand);
  connect(page, &CWidgetBase::signalSendQuery, this, &CNavigatorWidget::slotSendQuery);
}

void CNavigatorWidget::DisconnectWidget(CWidgetBase* page) {
  // Drops every connection between the two in either direction, so a page being deleted gets no
  // more messages and sends none here.
  disconnect(page, nullptr, this, nullptr);
  disconnect(this, nullptr, page, nullptr);
}

void CNavigatorWidget::ShowWidget(CWidgetInfo info) {
  // The old page is deleted and the next-page list is cleared before the lookup. An unknown class
  // therefore leaves no page, and at most a back button.
  DestroyCurrentWidget();
  const auto factory = m_mapFactories.constFind(info.GetClassName());
  if (factory == m_mapFactories.constEnd()) {
    tavro::log::write(tavro::log::warning, nullptr, kSource, kLineNotRegistered,
                      "Class %s is not registered", info.GetClassName().toUtf8().constData());
  } else {
    // Pages are siblings of the navigator, placed over it.
    CWidgetBase* page = (*factory)(info.GetWidgetParameters(), parentWidget());
    // Set before Init, so that a teardown during Init finds the page through m_pCurrentWidget.
    m_pCurrentWidget = page;
    ConnectWidget(page);
    // A page's Init may send, and a failed send tears the panel down before Init returns.
    page->Init();
    m_CurrentWidgetInfo = info;
    UpdateWidgetUI();
    // Retire may have run during page->Init; a retired navigator leaves its page hidden.
    if (!m_bRetired) page->show();
    // Appends to the list that DestroyCurrentWidget emptied; UpdateButtons then maps it onto the
    // buttons.
    page->GetNextWidgets(m_vecNextWidgets);
  }
  UpdateButtons();
}

void CNavigatorWidget::DestroyCurrentWidget() {
  if (m_pCurrentWidget) {
    // The member is cleared before the delete, so anything reached while the page is destroyed
    // sees no current page.
    CWidgetBase* page = m_pCurrentWidget;
    m_pCurrentWidget = nullptr;
    DisconnectWidget(page);
    delete page;
    m_CurrentWidgetInfo = CWidgetInfo();
  }
  m_vecNextWidgets.clear();
}

void CNavigatorWidget::Retire() {
  m_bRetired = true;
  if (m_pCurrentWidget) m_pCurrentWidget->hide();
  hide();
}

void CNavigatorWidget::gotoWidget(const CWidgetInfo& info) {
  // The page being left is pushed with its label, which button 0 shows as "< label". With no page
  // shown, an empty CWidgetInfo is pushed.
  m_History.push(m_CurrentWidgetInfo);
  ShowWidget(info);
}

void CNavigatorWidget::slotGotoWidget(CWidgetInfo NavigationInfo) {
  RunSlotGuarded(kSource, "slotGotoWidget", [&] { gotoWidget(NavigationInfo); });
}

void CNavigatorWidget::slotBack() {
  RunSlotGuarded(kSource, "slotBack", [&] {
    // ShowWidget rather than gotoWidget, so going back pushes nothing onto the history.
    if (!m_History.isEmpty()) ShowWidget(m_History.pop());
  });
}

// Home changes no page; it only asks the owner to leave, through signalExit.
void CNavigatorWidget::slotHome() { Q_EMIT signalExit(); }

void CNavigatorWidget::slotNavigator(int index) {
  RunSlotGuarded(kSource, "slotNavigator", [&] {
    int next = index;
    // With two or more history entries, button 0 is the back button and the next pages shift up by
    // one: index 3 opens m_vecNextWidgets[2].
    if (m_History.size() > 1) {
      if (index == 0) {
        slotBack();
        return;
      }
      next = index - 1;
    }
    if (next < 0 || next >= m_vecNextWidgets.size()) return;
    const CWidgetInfo info = m_vecNextWidgets.at(next);
    // An entry with an empty class name is ignored.
    if (!info.GetClassName().isEmpty()) gotoWidget(info);
  });
}

void CNavigatorWidget::UpdateButtons() {
  int next = 0;
  for (int i = 0; i < kNavigationButtons; ++i) {
    QPushButton* button = m_pNavigationButtons[i];
    // The back rule matches slotNavigator. For example, with 2 history entries and 3 next pages,
    // the buttons read back, page 0, page 1, page 2, and the fifth button is hidden. Next pages
    // beyond the buttons are never offered.
    if (m_History.size() >= 2 && i == 0) {
      button->setText(QStringLiteral("< ") + buttonText(m_History.top().GetLabel()));
      button->show();
    } else if (next < m_vecNextWidgets.size()) {
      button->setText(buttonText(m_vecNextWidgets.at(next).GetLabel()));
      button->show();
      ++next;
    } else {
      button->hide();
    }
  }
}

void CNavigatorWidget::UpdateWidgetUI() {
  if (!m_pCurrentWidget) return;
  // A full-screen page covers the whole navigator, bar included. Any other page stops above the
  // bar: at height 480 it is 440 tall.
  if (m_pCurrentWidget->IsFullScreen())
    m_pCurrentWidget->setGeometry(rect());
  else
    m_pCurrentWidget->setGeometry(0, 0, width(), height() - kBarHeight);
}

void CNavigatorWidget::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

void CNavigatorWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar sits at the foot of the navigator: at height 480 its top is y = 440.
  const int y = height() - kBarHeight;
  for (int i = 0; i < kNavigationButtons; ++i)
    m_pNavigationButtons[i]->setGeometry(kHomeButtonWidth + kNavigationButtonWidth * i, y,
                                         kNavigationButtonWidth, kBarHeight);
  QPushButton* home = m_pUi->pushButton_Navigator_Home;
  home->setGeometry(0, y, kHomeButtonWidth, kBarHeight);
  // The label runs from the home button's right edge to the navigator's right edge; the navigation
  // buttons lie over it.
  m_pUi->label_Navigator->setGeometry(home->width(), y, width() - home->width(), kBarHeight);
  // Only the calls that reach the page run under RunSlotGuarded, after the bar geometry has been
  // set.
  RunSlotGuarded(kSource, "resizeEvent", [&] {
    UpdateWidgetUI();  // asks the page
    UpdateButtons();
  });
}

void CNavigatorWidget::slotUpdate() {
  RunSlotGuarded(kSource, "slotUpdate", [&] { Q_EMIT signalUpdate(); });
}

// Forwards the page's empty document to the owner. The page reads the document when its own emit
// returns, so every link on this path has to be a direct call.
void CNavigatorWidget::slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument) {
  RunSlotGuarded(kSource, "slotGetConfig", [&] { Q_EMIT signalGetConfig(ptrjsDocument); });
}

void CNavigatorWidget::slotConfigure(rapidjson::Value& jsValue) {
  RunSlotGuarded(kSource, "slotConfigure", [&] { Q_EMIT signalConfigure(jsValue); });
}

void CNavigatorWidget::slotSendCommand(const std::string& strCommand) {
  RunSlotGuarded(kSource, "slotSendCommand", [&] { Q_EMIT signalSendCommand(strCommand); });
}

void CNavigatorWidget::slotSendQuery(const std::string& strCommand) {
  RunSlotGuarded(kSource, "slotSendQuery", [&] { Q_EMIT signalSendQuery(strCommand); });
}

// Pages receive the message before the name label is updated from it. A null document is still
// forwarded, but it is skipped for the name.
void CNavigatorWidget::slotSet(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  RunSlotGuarded(kSource, "slotSet", [&] {
    Q_EMIT signalSet(ptrjsDocument);
    QString name;
    if (ptrjsDocument && FindIdentityName(*ptrjsDocument, name))
      m_pUi->label_Navigator->setText(name);
  });
}

void CNavigatorWidget::slotQuery(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  RunSlotGuarded(kSource, "slotQuery", [&] { Q_EMIT signalQuery(ptrjsDocument); });
}

void CNavigatorWidget::slotStatus(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  RunSlotGuarded(kSource, "slotStatus", [&] { Q_EMIT signalStatus(ptrjsDocument); });
}

void CNavigatorWidget::slotVuMeter(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  RunSlotGuarded(kSource, "slotVuMeter", [&] { Q_EMIT signalVuMeter(ptrjsDocument); });
}
