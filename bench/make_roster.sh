#!/usr/bin/env bash
# Prints a roster CSV (UTF-8) of ROWS generated applicants with unique identity numbers whose
# check characters are valid; the last one's number is 110105 + date + sequence of row ROWS-1.
# Every applicant is 张三 with the remark 无, unless `distinct` is given: then up to 1,000,000
# applicants have names of their own (surname and two given characters, chosen by the row's
# digits) and remarks of their own, as an office's real roster has.
# Usage: bench/make_roster.sh ROWS [distinct] > roster.csv
set -euo pipefail
awk -v rows="$1" -v distinct="${2:-}" 'BEGIN {
    split("7 9 10 5 8 4 2 1 6 3 7 9 10 5 8 4 2", w, " "); checks = "10X98765432"
    n = split("赵 钱 孙 李 周 吴 郑 王 冯 陈 褚 卫 蒋 沈 韩 杨 朱 秦 尤 许 何 吕 施 张 孔 曹 严 华 金 魏 " \
              "陶 姜 戚 谢 邹 喻 柏 水 窦 章 云 苏 潘 葛 奚 范 彭 郎 鲁 韦 昌 马 苗 凤 花 方 俞 任 袁 柳 " \
              "鲍 史 唐 费 廉 岑 薛 雷 贺 倪 汤 滕 殷 罗 毕 郝 邬 安 常 乐 于 时 傅 皮 卞 齐 康 伍 余 元 " \
              "卜 顾 孟 平 黄 和 穆 萧 尹 姚", surname, " ")
    split("伟 芳 娜 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀 霞 平 刚 桂 英 华 玉 兰 红 春 梅 林 " \
          "海 波 宁 建 国 志 文 斌 辉 鹏 飞 宇 浩 然 子 轩 思 雨 欣 怡 佳 琪 涵 诺 依 晨 萱 宸 睿 博 " \
          "嘉 懿 铭 泽 俊 豪 晓 东 亮 成 龙 云 峰 德 义 永 福 荣 贵 新 利 清 正 先 光 天 家 安 瑞 祥 " \
          "凤 琳 雪 婷 慧 颖 倩 婧 璐 瑶", given, " ")
    print "姓名,身份证号码,笔试成绩,是否进面试,其他事项"
    for (i = 0; i < rows; i++) {
        id = sprintf("110105%08d%03d", 19900101 + int(i / 1000), i % 1000)
        s = 0; for (k = 1; k <= 17; k++) s += substr(id, k, 1) * w[k]
        id = id substr(checks, s % 11 + 1, 1)
        name = "张三"; remark = "无"
        if (distinct != "") {
            name = surname[i % n + 1] given[int(i / n) % n + 1] given[int(i / n / n) % n + 1]
            remark = sprintf("考场%04d座%03d", int(i / 30), i % 30 + 1)
        }
        printf "%s,%s,%d,%s,%s\n", name, id, i % 101, (i % 3 ? "否" : "是"), remark
    }
}'
