// How the navigator names a page to open: the registered class name, the caption of the
// button that opens it, and the parameters handed to the page's constructor.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

class CWidgetParameters {
 public:
  // The system only reads the module id of pages opened with explicit parameters; a default
  // description asks for no module (0).
  CWidgetParameters() = default;
  CWidgetParameters(int32_t moduleId, int32_t second) : m_iModuleId(moduleId), m_iSecond(second) {}

  int32_t GetModuleId() const { return m_iModuleId; }

 private:
  int32_t m_iModuleId = 0;
  [[maybe_unused]] int32_t m_iSecond = 0;  // carried along; no page reads it
};

class CWidgetInfo {
 public:
  CWidgetInfo() = default;
  CWidgetInfo(const QString& className, const QString& label, const CWidgetParameters& parameters)
      : m_qsClassName(className), m_qsLabel(label), m_Parameters(parameters) {}
  CWidgetInfo(const CWidgetInfo&) = default;
  CWidgetInfo(CWidgetInfo&&) = default;
  CWidgetInfo& operator=(const CWidgetInfo&) = default;
  CWidgetInfo& operator=(CWidgetInfo&&) = default;

  QString GetClassName() const { return m_qsClassName; }
  QString GetLabel() const { return m_qsLabel; }
  CWidgetParameters GetWidgetParameters() const { return m_Parameters; }

 private:
  QString m_qsClassName;
  QString m_qsLabel;
  CWidgetParameters m_Parameters;
};

Q_DECLARE_METATYPE(CWidgetInfo)
