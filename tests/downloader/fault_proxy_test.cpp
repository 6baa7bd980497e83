// A large verified download through a proxy that cuts the connection every 8 MiB: the transfer
// resumes from where each connection ended (Range with If-Range) and the result is verified
// block by block. The metadata comes from the publisher's own tool.
#include <gtest/gtest.h>

#include "downloader/download_simple_task.h"
#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "downloader/testing/recorders.h"
#include "downloader/testing/test_files.h"
#include "platform/process.h"

namespace downloader {
namespace {

namespace lwp = launchweave::platform;

TEST(VerifiedDownload, SurvivesAConnectionCutEveryEightMebibytes) {
  constexpr long long kMiB = 1048576;
  testing::TestFolder served;
  testing::TestFolder local;
  const std::string data = testing::PatternBytes(64 * kMiB, 7);
  testing::WriteFile(served / "big.bin", data);
  auto pid = launchweave::platform::StartProcessArgv(LW_PUBLISH_PATH,
                                                     {"lw-publish", "meta", served / "big.bin"},
                                                     {.working_dir = "", .null_stdio = true});
  ASSERT_TRUE(pid);
  ASSERT_EQ(launchweave::platform::WaitProcess(*pid), 0);
  ASSERT_EQ(testing::FileSize(served / "big.bin.meta"), 8 + 20 * 64);

  std::string error;
  auto nginx = testing::NginxServer::Start(served.path(), &error);
  ASSERT_TRUE(nginx) << error;
  testing::FaultProxy proxy(nginx->port(), 8 * kMiB);

  testing::RecordingDownloadCallback callback;
  testing::RecordingLogger logger;
  std::string url = proxy.Url("/big.bin");
  std::string path = local / "big.bin";
  ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                         &callback, &logger);
  ASSERT_NE(task, nullptr);
  task->Start();
  task->Release();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(120)));
  EXPECT_EQ(callback.result, lwp::S_OK);
  EXPECT_TRUE(testing::ReadFile(path) == data);
  EXPECT_GE(proxy.cuts(), 8);  // 64 MiB of body plus headers in 8 MiB pieces
  EXPECT_GE(logger.Count("DownloadSimpleTask::OnHashComplete> Hash success."), 1);
  int resumed = 0;
  for (const auto& line : logger.lines()) {
    resumed += line.rfind("HttpToFileTask::OnComplete> Data not complete", 0) == 0;
  }
  EXPECT_GE(resumed, 8);
}

}  // namespace
}  // namespace downloader
