// Readers of the VISA part of the configuration store.  Readers are
// short-lived and never fail: an absent key or value gives its default.
#pragma once

#include <vector>

#include "visa.h"
#include "winhost/registry.h"

// Text values hold at most this many characters; callers' buffers hold one more.
inline constexpr int VISA_CFG_TEXT = 80;

bool useRegistry();
// Whether the root folder holds a store file.  Readers of a root without
// one would make the store's lock file there.
bool storePresent();

class BaseVISAConfig {
  public:
    virtual ~BaseVISAConfig() = default;
    virtual int getMaxIntfNum() = 0;
    // The VXIplug&play root, ending in a separator.
    static const char *getVxipnpPathName();
    // The folder resource-class libraries are loaded from.
    static const char *getVisaLibDir();
};

class RegVISAConfig : public BaseVISAConfig {
  public:
    int getMaxIntfNum() override { return 300; }
    // The numbers n < getMaxIntfNum() of the INTF<n> entries that exist, in
    // increasing order; listed from the store on the first call.
    const std::vector<int> &getIntfNums();

  private:
    bool listed = false;
    std::vector<int> intfNums;
};

class BaseVISAInfo {
  public:
    virtual ~BaseVISAInfo() = default;
    virtual ViUInt32 getMaxSessNbr() = 0;
    virtual ViUInt32 getDefaultQSize() = 0;
    virtual ViUInt16 getLoggingMode() = 0;
    virtual ViUInt32 getNumDefaultRsrcs() = 0;
    virtual ViUInt16 getYieldMode() = 0;
    virtual ViUInt32 getSleepMs() = 0;
    virtual void spare() {}
};

class RegVISAInfo : public BaseVISAInfo {
  public:
    explicit RegVISAInfo(RegVISAConfig *config);
    ~RegVISAInfo() override;
    ViUInt32 getMaxSessNbr() override;
    ViUInt32 getDefaultQSize() override;
    ViUInt16 getLoggingMode() override;
    ViUInt32 getNumDefaultRsrcs() override;
    ViUInt16 getYieldMode() override;
    ViUInt32 getSleepMs() override;

  private:
    HKEY info = nullptr;
    HKEY defaultRsrcs = nullptr;
};

class BaseVISAIntfConfig {
  public:
    virtual ~BaseVISAIntfConfig() = default;
    virtual bool exists() = 0;
    virtual ViUInt16 getAutoConfig() = 0;
    virtual void getVisaName(char *buf) = 0;
    virtual void getIntfType(char *buf) = 0;
    virtual void getAutoConfigDriver(char *buf) = 0;
    virtual void getTovlIntfName(char *buf) = 0;
    virtual void getCmdModIntf(char *buf) = 0;
    virtual ViUInt32 getCmdModPrimAddr() = 0;
    virtual ViUInt32 getNumDevs() = 0;
    virtual ViUInt32 getNumIntfRsrcs() = 0;
};

class RegVISAIntfConfig : public BaseVISAIntfConfig {
  public:
    RegVISAIntfConfig(RegVISAConfig *config, int n);
    // The first entry whose VISAName is exactly the name.
    RegVISAIntfConfig(RegVISAConfig *config, const char *visaName);
    ~RegVISAIntfConfig() override;
    bool exists() override { return key != nullptr; }
    ViUInt16 getAutoConfig() override;
    void getVisaName(char *buf) override;
    void getIntfType(char *buf) override;
    void getAutoConfigDriver(char *buf) override;
    void getTovlIntfName(char *buf) override;
    void getCmdModIntf(char *buf) override;
    ViUInt32 getCmdModPrimAddr() override;
    ViUInt32 getNumDevs() override;
    ViUInt32 getNumIntfRsrcs() override;

    HKEY getKey() const { return key; }

  private:
    HKEY key = nullptr;
    ViUInt16 absentAutoConfig = 0;  // the flag when no entry was opened
};

class BaseVISADevConfig {
  public:
    virtual ~BaseVISADevConfig() = default;
    virtual bool exists() = 0;
    virtual void getName(char *buf) = 0;
    virtual ViUInt32 getNumRsrcs() = 0;
};

class RegVISADevConfig : public BaseVISADevConfig {
  public:
    RegVISADevConfig(RegVISAIntfConfig *intf, int d);
    ~RegVISADevConfig() override;
    bool exists() override { return key != nullptr; }
    void getName(char *buf) override;
    ViUInt32 getNumRsrcs() override;

    HKEY getKey() const { return key; }

  private:
    HKEY key = nullptr;
    char name[VISA_CFG_TEXT + 1];
};

class BaseVISARsrcConfig {
  public:
    virtual ~BaseVISARsrcConfig() = default;
    virtual bool exists() = 0;
    virtual void getName(char *buf) = 0;
    virtual void getDriver(char *buf) = 0;
    virtual void getPrefix(char *buf) = 0;
};

// A resource entry below a parent key's folder ("VISADev\<dev>" or "VISAIntfRsrc").
class RegVISARsrcConfig : public BaseVISARsrcConfig {
  public:
    ~RegVISARsrcConfig() override;
    bool exists() override { return key != nullptr; }
    void getName(char *buf) override;
    void getDriver(char *buf) override;
    void getPrefix(char *buf) override;

  protected:
    RegVISARsrcConfig(HKEY parent, const char *folder, int index);

  private:
    HKEY key = nullptr;
    char name[VISA_CFG_TEXT + 1];
};

class RegVISADevRsrcConfig : public RegVISARsrcConfig {
  public:
    RegVISADevRsrcConfig(RegVISADevConfig *dev, int r);
};

class RegVISAIntfRsrcConfig : public RegVISARsrcConfig {
  public:
    RegVISAIntfRsrcConfig(RegVISAIntfConfig *intf, int i);
};
