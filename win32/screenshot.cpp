// Draws screenshots/windows-window.png: the window after a search with details for 手机 against
// the bundled sample site, served in this process on 127.0.0.1. Run under Wine with a display
// (scripts/screenshot). The export question is declined, so nothing is written but the picture.
#include <windows.h>
// wincodec.h needs windows.h first.
#include <wincodec.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fetch/fetcher.h"
#include "sample-site/sample_site.h"
#include "text/codepage.h"
#include "text/wide_win32.h"
#include "win32/controls.h"
#include "win32/main_window.h"

namespace {

using qorvex::win32::Wide;

// Answers in place of the system's dialogs without opening any: a modal box would hold up the GUI
// thread, which is also the thread that runs main, until somebody pressed a button.
class Declining : public qorvex::win32::Dialogs {
 public:
  void ShowMessage(const std::string&, const std::string&) override {}
  bool AskYesNo(const std::string&, const std::string&, HWND) override { return false; }
  std::optional<qorvex::SaveChoice> AskSavePath(const std::string&, const std::string&,
                                                HWND) override {
    return std::nullopt;
  }
  void ShowWriteFailure(const std::string&, HWND) override {}
};

// Runs the message loop for about the given time. The deadline is looked at only between rounds,
// so a queue that keeps filling, or a slow handler, makes the call last longer.
void Pump(qorvex::win32::MainWindow& window, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (window.PreTranslateMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // With no handles to wait for, this sleeps until a message arrives or 10 ms pass; without it
    // the outer loop would spin on the processor.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The window's pixels as the screen shows them, as a PNG file, through the system's codecs.
bool SavePng(HWND window, const std::wstring& path) {
  RECT frame;
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // The source is the screen, not the window's own DC, so the picture has the title bar and
  // borders, and also anything that covers the window.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // WritePixels takes the top row first; with a positive height the rows would lie bottom-up and
  // the picture would stand on its head.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  // Four bytes a pixel leave no padding at a row's end: a width of 801 gives 3204 bytes, the same
  // stride that WritePixels is told below.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  // The bitmap leaves the DC before the DC is deleted, but lives on, since bits points into its
  // memory.
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  bool ok = false;
  // All four start as null, so the release loop can tell what was created when the chain below
  // stops halfway.
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frameEncode = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frameEncode, nullptr)) &&
      SUCCEEDED(frameEncode->Initialize(nullptr)) &&
      SUCCEEDED(frameEncode->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) {
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    if (SUCCEEDED(frameEncode->SetPixelFormat(&format))) {
      // Whatever format the encoder settled on, the pixels go in as 32-bit BGR rows.
      ok = SUCCEEDED(frameEncode->WritePixels(
               static_cast<UINT>(height), static_cast<UINT>(width) * 4,
               static_cast<UINT>(width * height * 4), static_cast<BYTE*>(bits))) &&
           SUCCEEDED(frameEncode->Commit()) && SUCCEEDED(encoder->Commit());
    }
  }
  for (IUnknown* object : std::initializer_list<IUnknown*>{frameEncode, encoder, stream, factory}) {
    if (object != nullptr) object->Release();
  }
  DeleteObject(bitmap);
  return ok;
}

}  // namespace

// Exit codes: 0 when the picture was written, 1 when the site did not start or saving failed, 2
// for wrong arguments.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qorvex-win32-screenshot OUT.png\n");
    return 2;
  }
  // SavePng creates its imaging factory through COM on this same thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  qorvex::FetchGlobalInit();
  qorvex::SampleSiteOptions siteOptions;
  siteOptions.port = 0;
  qorvex::SampleSite site(siteOptions);
  if (!site.Start()) {
    std::fprintf(stderr, "the sample site did not start\n");
    return 1;
  }
  qorvex::win32::MainWindow::Options options;
  options.site.searchUrlPrefix = qorvex::Utf8ToAnsi(site.SearchUrlPrefix());
  options.site.companyPageBase = qorvex::Utf8ToAnsi(site.CompanyPageBase());
  options.site.companyLinkMarker = site.CompanyLinkMarker();
  options.dialogs = std::make_shared<Declining>();
  qorvex::win32::MainWindow window(std::move(options));
  window.Show(SW_SHOWNORMAL);
  // Brought to the front because SavePng copies what is visible on the screen.
  SetForegroundWindow(window.hwnd());
  Pump(window, 500);

  const HWND keyword = qorvex::win32::FindControl(window.hwnd(), "编辑框_关键词");
  SetWindowTextW(keyword, L"\u624B\u673A");  // 手机
  SendMessageW(qorvex::win32::FindControl(window.hwnd(), "按钮_开始公司"), BM_CLICK, 0, 0);
  const HWND start = qorvex::win32::FindControl(window.hwnd(), "按钮_开始公司");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Messages posted by the click get time to run before the first look at whether the search has
  // ended.
  Pump(window, 500);
  // All three must hold at once. The zero timeout keeps this thread free to pump messages between
  // looks; after 120 seconds the picture is taken as things stand.
  while (!(IsWindowEnabled(start) && window.engine().Idle() &&
           window.engine().WaitForQuiet(std::chrono::milliseconds(0))) &&
         std::chrono::steady_clock::now() < end) {
    Pump(window, 100);
  }
  // The last panel and list updates drawn before the picture.
  Pump(window, 500);
  RedrawWindow(window.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Pump(window, 300);
  const bool saved = SavePng(window.hwnd(), Wide(argv[1]));
  if (!saved) std::fprintf(stderr, "the picture could not be written\n");
  // _Exit runs no destructors and flushes no streams, so the error text is flushed first.
  std::fflush(nullptr);
  std::_Exit(saved ? 0 : 1);
}
