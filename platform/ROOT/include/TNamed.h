#ifndef ROOT_TNAMED_H
#define ROOT_TNAMED_H

#include <string>

#include "TObject.h"

/// An object with a name and a title.
///
/// Thread safety: as TObject; SetName and SetTitle need the only access.
class TNamed : public TObject {
public:
  TNamed() = default;
  TNamed(const char* name, const char* title) : fName(name ? name : ""), fTitle(title ? title : "") {}

  const char* GetName() const override { return fName.c_str(); }
  const char* GetTitle() const override { return fTitle.c_str(); }
  const char* ClassName() const override { return "TNamed"; }
  virtual void SetName(const char* name) { fName = name ? name : ""; }
  virtual void SetTitle(const char* title = "") { fTitle = title ? title : ""; }

protected:
  std::string fName;
  std::string fTitle;
};

#endif
